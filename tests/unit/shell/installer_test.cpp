/*
 * Follows an update package on its way to a Windows installer run: the recorded bundle type, the
 * kind told from the first bytes, the escaping of arguments, the full command lines, and the
 * folder that holds the installer until a later start removes it. The early tests are tables of
 * input and expected text. The folder tests work on real directories under the system's temporary
 * path and delete them at their end, so a failed assertion that returns early leaves its directory
 * behind.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <optional>
#include <string_view>
#include <vector>

#include "shell/install_record.hpp"
#include "shell/installer.hpp"
#include "shell/installer_args.hpp"
#include "shell/installer_folder.hpp"

namespace murra::shell {
namespace {

// Whitespace around the word and a leading byte order mark are ignored, but the rest must match as
// a whole: "msix" begins with "msi" and still falls back to nsis. An absent record and an empty
// one give the same answer.
TEST(InstallRecord, NamesTheBundleTypeAndFallsBackToNsis) {
  struct Row {
    std::optional<std::string_view> record;
    std::string bundle;
  };
  const Row rows[] = {
      {std::nullopt, "nsis"},     {"", "nsis"},       {"msi", "msi"},
      {"nsis", "nsis"},           {"msi\r\n", "msi"}, {" msi ", "msi"},
      {"\xEF\xBB\xBFmsi", "msi"}, {"msix", "nsis"},   {"appimage", "nsis"},
  };
  for (const auto& row : rows) {
    EXPECT_EQ(recorded_bundle_type(row.record), row.bundle) << row.record.value_or("(none)");
  }
}

// Quotes are put around an argument that is empty, holds a space or tab, or begins with a slash. A
// quote inside is escaped with a backslash and does not by itself call for quotes around the
// argument.
TEST(InstallerArgs, NsisEscaping) {
  struct Row {
    std::string in, out;
  };
  const Row rows[] = {
      {"", R"("")"},
      {"--hidden", "--hidden"},
      {"a b", R"("a b")"},
      {"a\tb", "\"a\tb\""},
      {"/x", R"("/x")"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {R"(C:\my dir\)", R"("C:\my dir\\")"},
      {R"(C:\my dir\\)", R"("C:\my dir\\\\")"},
      {R"(say "hi")", R"("say \"hi\"")"},
      {R"(a\"b)", R"(a\\\"b)"},
      {R"(a\\"b c)", R"("a\\\\\"b c")"},
      {R"(-key=value)", R"(-key=value)"},
  };
  for (const auto& row : rows) EXPECT_EQ(escape_nsis_arg(row.in), row.out) << row.in;
}

// Each argument is read twice: by msiexec as part of the quoted property (a quote written twice)
// and by Murra as CommandLineToArgvW splits its command line (the NSIS rule for backslashes).
TEST(InstallerArgs, MsiEscaping) {
  struct Row {
    std::string in, out;
  };
  // The inner quote of a"b is first escaped with a backslash and then written twice, giving \"" in
  // the output. Unlike the NSIS rule, a quote alone is enough to have the argument quoted, and /x
  // stays bare. An argument that starts with a dash and has a value is quoted from after its first
  // equals sign, so -key=a=b c keeps -key= outside; without the dash the whole argument is quoted.
  const Row rows[] = {
      {"", R"("""")"},
      {"--hidden", "--hidden"},
      {"/x", "/x"},
      {R"(C:\dir\)", R"(C:\dir\)"},
      {"a\tb", "\"\"a\tb\"\""},
      {"a b", R"(""a b"")"},
      {R"(say "hi")", R"(""say \""hi\"""")"},
      {R"(a"b)", R"(""a\""b"")"},
      {R"(a\"b c)", R"(""a\\\""b c"")"},
      {R"(C:\my dir\)", R"(""C:\my dir\\"")"},
      {R"(C:\my dir\\)", R"(""C:\my dir\\\\"")"},
      {R"(C:\my dir\x)", R"(""C:\my dir\x"")"},
      {"-key=value", "-key=value"},
      {"-key=a value", R"(-key=""a value"")"},
      {R"(-key=C:\my dir\)", R"(-key=""C:\my dir\\"")"},
      {"-key=a=b c", R"(-key=""a=b c"")"},
      {"key=a value", R"(""key=a value"")"},
  };
  for (const auto& row : rows) EXPECT_EQ(escape_msi_arg(row.in), row.out) << row.in;
}

TEST(InstallerArgs, CommandLines) {
  const std::vector<std::string> hidden = {"--hidden"};
  const std::vector<std::string> none;
  const std::vector<std::string> extra = {"/D=x"};
  // Relaunching adds /R and hands the program's arguments over after /ARGS. With relaunch off, as
  // in the next case, those arguments are dropped although they were given.
  EXPECT_EQ(join_arguments(nsis_arguments(InstallMode::passive, true, hidden, none)),
            "/P /UPDATE /R /ARGS --hidden");
  EXPECT_EQ(join_arguments(nsis_arguments(InstallMode::passive, false, hidden, none)),
            "/P /UPDATE");
  // Extra installer arguments go last here, even behind the program's own; the MSI line below puts
  // them ahead of its properties.
  EXPECT_EQ(join_arguments(nsis_arguments(InstallMode::quiet, true, hidden, extra)),
            "/S /UPDATE /R /ARGS --hidden /D=x");
  // Basic UI has neither /P nor /S, and no /R even with relaunch on, while /ARGS is still written.
  EXPECT_EQ(join_arguments(
                nsis_arguments(InstallMode::basic_ui, true, std::vector<std::string>{"a b"}, none)),
            "/UPDATE /ARGS \"a b\"");

  const std::vector<std::string> two = {"--hidden", "a b"};
  // All program arguments share one quoted property. The argument a b becomes ""a b"" inside it,
  // and the property's own closing quote makes three in a row at the end.
  EXPECT_EQ(
      join_arguments(msi_arguments(R"(C:\T\M.msi)", InstallMode::passive, true, two, extra)),
      R"(/i "C:\T\M.msi" /passive /promptrestart /D=x AUTOLAUNCHAPP=True LAUNCHAPPARGS="--hidden ""a b""")");
  EXPECT_EQ(join_arguments(msi_arguments("M.msi", InstallMode::quiet, false, two, none)),
            R"(/i "M.msi" /quiet /promptrestart)");
  // With relaunch on and no arguments the property is still written, as an empty string.
  EXPECT_EQ(join_arguments(msi_arguments("M.msi", InstallMode::basic_ui, true, none, none)),
            R"(/i "M.msi" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  EXPECT_EQ(msi_program(std::nullopt), "msiexec.exe");
  EXPECT_EQ(msi_program(R"(C:\Windows)"), R"(C:\Windows\System32\msiexec.exe)");
}

TEST(PackageKind, FromTheFirstBytes) {
  using Bytes = std::vector<std::uint8_t>;
  // Each sample runs one byte past its signature, to show that what follows the signature does not
  // matter.
  const Bytes mz = {'M', 'Z', 0x90};
  const Bytes msi = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0};
  const Bytes elf = {0x7F, 'E', 'L', 'F', 2};
  EXPECT_EQ(package_kind(mz), PackageKind::nsis);
  EXPECT_EQ(package_kind(msi), PackageKind::msi);
  EXPECT_EQ(package_kind(elf), PackageKind::elf);
  // The near misses: signatures cut one byte short (1 of 2, 7 of 8, 3 of 4), one that starts at
  // the second byte, a foreign one, and no bytes at all.
  for (const Bytes& bytes : {Bytes{'P', 'K', 3, 4}, Bytes{'M'}, Bytes(msi.begin(), msi.begin() + 7),
                             Bytes(elf.begin(), elf.begin() + 3), Bytes{'z', 'M', 'Z'}, Bytes{}}) {
    auto kind = package_kind(bytes);
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error().text, "invalid updater binary format");
  }
}

TEST(InstallerFolder, WritesTheInstallerAndItsCommandLine) {
  // The process id keeps test runs going on at the same time out of each other's directories.
  const auto root =
      std::filesystem::temp_directory_path() / ("murra-install-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  const std::vector<std::uint8_t> exe = {'M', 'Z', 1, 2};
  InstallRequest request{.package = exe,
                         .kind = PackageKind::nsis,
                         .version = "0.1.8",
                         .relaunch = true,
                         .program_args = {"--hidden", R"(C:\my dir\)"},
                         .mode = InstallMode::passive,
                         .installer_args = {}};
  auto nsis = prepare_installer_folder(request, root, std::nullopt, "Murra");
  ASSERT_TRUE(nsis) << nsis.error().text;
  EXPECT_EQ(nsis->file.filename(), "Murra-0.1.8-installer.exe");
  const std::string folder = nsis->file.parent_path().filename().string();
  EXPECT_EQ(nsis->file.parent_path().parent_path(), root);
  // The folder name ends in exactly six characters after the last hyphen, the length that the
  // later cleanup looks for.
  ASSERT_EQ(folder.size(), std::string("Murra-0.1.8-updater-").size() + 6);
  EXPECT_TRUE(folder.starts_with("Murra-0.1.8-updater-"));
  // An NSIS package is run directly; for the MSI below the program is msiexec and the file appears
  // in its arguments.
  EXPECT_EQ(nsis->program, nsis->file);
  EXPECT_EQ(nsis->arguments, R"(/P /UPDATE /R /ARGS --hidden "C:\my dir\\")");
  {
    std::ifstream in(nsis->file, std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), exe);
  }  // closed: Windows removes no open file

  const std::vector<std::uint8_t> msi = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  request.package = msi;
  request.kind = PackageKind::msi;
  request.relaunch = false;
  auto second = prepare_installer_folder(request, root, "C:\\Windows", "Murra");
  ASSERT_TRUE(second);
  // Same version and same root, yet a new folder: the varying ending keeps two preparations apart.
  EXPECT_NE(second->file.parent_path(), nsis->file.parent_path());
  EXPECT_EQ(second->file.filename(), "Murra-0.1.8-installer.msi");
  EXPECT_EQ(second->program, "C:\\Windows\\System32\\msiexec.exe");
  EXPECT_EQ(second->arguments, "/i \"" + second->file.string() + "\" /passive /promptrestart");

  // A root that does not exist is an error; it is not created on the way.
  auto missing = prepare_installer_folder(request, root / "none" / "x", std::nullopt, "Murra");
  EXPECT_FALSE(missing);
  // An AppImage is no Windows installer: nothing is written for it.
  request.kind = PackageKind::elf;
  // Counting the entries before and after shows that the refused request left no empty folder
  // either.
  const auto before = std::distance(std::filesystem::directory_iterator(root), {});
  auto elf = prepare_installer_folder(request, root, std::nullopt, "Murra");
  ASSERT_FALSE(elf);
  EXPECT_EQ(elf.error().text, "invalid updater binary format");
  EXPECT_EQ(std::distance(std::filesystem::directory_iterator(root), {}), before);
  std::filesystem::remove_all(root);
}

TEST(InstallerFolder, ALaterStartRemovesTheFoldersOfEarlierUpdatesOnly) {
  const auto root =
      std::filesystem::temp_directory_path() / ("murra-clean-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  const std::vector<std::uint8_t> exe = {'M', 'Z'};
  InstallRequest request;
  request.package = exe;
  request.version = "0.1.8";
  // A folder made by the real function, so that the name it writes and the names the cleanup
  // accepts are tested against each other.
  auto written = prepare_installer_folder(request, root, std::nullopt, "Murra");
  ASSERT_TRUE(written);
  struct Row {
    std::string name;
    bool removed;
  };
  // To be removed, a name needs the exact product, a version, "-updater-" and six closing
  // characters without a hyphen. Hence abc (three), abcdefg (seven) and abc-ef (six, but with a
  // hyphen) stay, whereas the hyphen within the version 0.1.9-rc.1 does no harm.
  const Row rows[] = {
      {"Murra-0.1.9-rc.1-updater-a1B2c3", true}, {"Murra-0.1.8-updater-abc", false},
      {"Murra-0.1.8-updater-abcdefg", false},    {"Murra-0.1.8-updater-abc-ef", false},
      {"Murra-updater-abcdef", false},           {"MurraX-0.1.8-updater-abcdef", false},
      {"Other-0.1.8-updater-abcdef", false},     {"com.murraworks.desktop", false},
  };
  for (const auto& row : rows) {
    // The nested file makes the folder non-empty, so that a removal which does not go down into it
    // would fail.
    std::filesystem::create_directories(root / row.name / "inner");
    std::ofstream(root / row.name / "inner" / "file") << "x";
  }
  std::ofstream(root / "Murra-0.1.8-updater-fileAB") << "a file of that name is not ours";

  remove_installer_folders(root, "Murra");
  EXPECT_FALSE(std::filesystem::exists(written->file.parent_path()));
  for (const auto& row : rows) {
    EXPECT_EQ(std::filesystem::exists(root / row.name), !row.removed) << row.name;
  }
  EXPECT_TRUE(std::filesystem::exists(root / "Murra-0.1.8-updater-fileAB"));
  // A missing root has to be passed over quietly; an exception thrown here would fail the test.
  remove_installer_folders(root / "missing", "Murra");
  std::filesystem::remove_all(root);
}

}  // namespace
}  // namespace murra::shell
