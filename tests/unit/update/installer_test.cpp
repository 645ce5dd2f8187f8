/*
 * Checks the steps between a verified package and a running installer: escaping single arguments,
 * building the NSIS and MSI command lines, telling the package kind from its first bytes, and
 * writing the installer to disk. The expected strings are exact because the installers parse them
 * by their own quoting rules, which differ between the two. A last test, left out on Windows,
 * covers how the running AppImage is found.
 */
#include <gtest/gtest.h>

#include <cstdlib>
#include <fstream>

#include "update/installer_args.hpp"
#include "update/package_file.hpp"

namespace murra::update {
namespace {

TEST(InstallerArgs, NsisEscaping) {
  struct Row {
    std::string in, out;
  };
  // Blanks, tabs, a leading slash and an empty argument force quotes. Backslashes are doubled only
  // before a quote, whether it belongs to the text or closes the argument. `C:\dir\` therefore
  // stays as it is, while `C:\my dir\` ends in two backslashes, as one would escape the closing
  // quote. In `a\\"b c` the two backslashes become four and a fifth escapes the quote.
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

TEST(InstallerArgs, MsiEscaping) {
  struct Row {
    std::string in, out;
  };
  // These arguments end up inside the quoted value of LAUNCHAPPARGS, where a literal quote is
  // written twice. An enclosing quote is thus `""` and a quote in the text `""""`, so `say "hi"`
  // ends in six: four for its own quote and two to close. For `-key=a value` only the part after
  // the first `=` is quoted, and without the leading dash the whole argument is. Unlike NSIS, a
  // tab or a leading slash forces no quotes, and backslashes are not doubled.
  const Row rows[] = {
      {"", R"("""")"},
      {"--hidden", "--hidden"},
      {"/x", "/x"},
      {"a\tb", "a\tb"},
      {"a b", R"(""a b"")"},
      {R"(say "hi")", R"(""say """"hi"""""")"},
      {R"(a"b)", R"(""a""""b"")"},
      {"-key=value", "-key=value"},
      {"-key=a value", R"(-key=""a value"")"},
      {"-key=a=b c", R"(-key=""a=b c"")"},
      {"key=a value", R"(""key=a value"")"},
      {R"(C:\my dir\)", R"(""C:\my dir\"")"},
  };
  for (const auto& row : rows) EXPECT_EQ(escape_msi_arg(row.in), row.out) << row.in;
}

TEST(InstallerArgs, CommandLines) {
  const std::vector<std::string> hidden = {"--hidden"};
  const std::vector<std::string> none;
  const std::vector<std::string> extra = {"/D=x"};
  // /P is passive and /S quiet; basic_ui adds no switch and also gets no /R, even with relaunch
  // on. The program's arguments follow /ARGS only when it is to be relaunched. Extra installer
  // arguments come last.
  EXPECT_EQ(join_arguments(nsis_arguments(InstallMode::passive, true, hidden, none)),
            "/P /UPDATE /R /ARGS --hidden");
  EXPECT_EQ(join_arguments(nsis_arguments(InstallMode::passive, false, hidden, none)),
            "/P /UPDATE");
  EXPECT_EQ(join_arguments(nsis_arguments(InstallMode::quiet, true, hidden, extra)),
            "/S /UPDATE /R /ARGS --hidden /D=x");
  EXPECT_EQ(join_arguments(
                nsis_arguments(InstallMode::basic_ui, true, std::vector<std::string>{"a b"}, none)),
            "/UPDATE /ARGS \"a b\"");

  const std::vector<std::string> two = {"--hidden", "a b"};
  // Here the extra installer arguments come before the two launch properties, which are left out
  // altogether without a relaunch. "a b" shows the doubled quotes inside the quoted property
  // value.
  EXPECT_EQ(
      join_arguments(msi_arguments(R"(C:\T\M.msi)", InstallMode::passive, true, two, extra)),
      R"(/i "C:\T\M.msi" /passive /promptrestart /D=x AUTOLAUNCHAPP=True LAUNCHAPPARGS="--hidden ""a b""")");
  EXPECT_EQ(join_arguments(msi_arguments("M.msi", InstallMode::quiet, false, two, none)),
            R"(/i "M.msi" /quiet /promptrestart)");
  // With a relaunch but no program arguments the property is still written, with an empty value.
  EXPECT_EQ(join_arguments(msi_arguments("M.msi", InstallMode::basic_ui, true, none, none)),
            R"(/i "M.msi" /qb+ /promptrestart AUTOLAUNCHAPP=True LAUNCHAPPARGS="")");
  // Without a known Windows directory the bare name is used, and finding the program is left to
  // the system.
  EXPECT_EQ(msi_program(std::nullopt), "msiexec.exe");
  EXPECT_EQ(msi_program(R"(C:\Windows)"), R"(C:\Windows\System32\msiexec.exe)");
}

TEST(PackageFile, KindFromTheFirstBytes) {
  using Bytes = std::vector<std::uint8_t>;
  const Bytes mz = {'M', 'Z', 0x90};
  const Bytes msi = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1, 0};
  const Bytes elf = {0x7F, 'E', 'L', 'F', 2};
  const Bytes zip = {'P', 'K', 3, 4};
  EXPECT_EQ(package_kind(mz, "windows"), PackageKind::nsis);
  EXPECT_EQ(package_kind(msi, "windows"), PackageKind::msi);
  EXPECT_EQ(package_kind(elf, "linux"), PackageKind::elf);
  // The kind depends on the target as well as on the bytes: an ELF file is refused for Windows and
  // an "MZ" file for Linux. Seven of the eight MSI signature bytes are not enough, and input
  // shorter than a signature, even empty, gives the same error.
  for (auto [bytes, target] : {std::pair{zip, "windows"},
                               {Bytes{'M'}, "windows"},
                               {Bytes(msi.begin(), msi.begin() + 7), "windows"},
                               {elf, "windows"},
                               {mz, "linux"},
                               {Bytes{}, "linux"}}) {
    auto kind = package_kind(bytes, target);
    ASSERT_FALSE(kind);
    EXPECT_EQ(kind.error().text, "invalid updater binary format");
  }
}

TEST(PackageFile, WritesTheInstallerAndItsCommandLine) {
  const auto root =
      std::filesystem::temp_directory_path() / ("murra-install-" + std::to_string(::getpid()));
  std::filesystem::create_directories(root);
  FoundUpdate update;
  update.version = "0.1.8";
  update.relaunch = true;
  update.program_args = {"--hidden", R"(C:\my dir\)"};
  const std::vector<std::uint8_t> exe = {'M', 'Z', 1, 2};
  // The Windows directory is not needed for NSIS, since the written file is itself the program to
  // start.
  auto nsis =
      prepare_windows_installer(update, exe, PackageKind::nsis, root, std::nullopt, "Murra");
  ASSERT_TRUE(nsis) << nsis.error().text;
  EXPECT_EQ(nsis->file.filename(), "Murra-0.1.8-installer.exe");
  const std::string folder = nsis->file.parent_path().filename().string();
  EXPECT_EQ(nsis->file.parent_path().parent_path(), root);
  // The folder name ends in a suffix of six characters, which keeps two runs for the same version
  // apart; the second call below must get another folder.
  ASSERT_EQ(folder.size(), std::string("Murra-0.1.8-updater-").size() + 6);
  EXPECT_TRUE(folder.starts_with("Murra-0.1.8-updater-"));
  EXPECT_EQ(nsis->program, nsis->file);
  // No mode was set on the update, so /P shows that passive is the default.
  EXPECT_EQ(nsis->arguments, R"(/P /UPDATE /R /ARGS --hidden "C:\my dir\\")");
  {
    std::ifstream in(nsis->file, std::ios::binary);
    EXPECT_EQ(std::vector<std::uint8_t>(std::istreambuf_iterator<char>(in), {}), exe);
  }  // closed: Windows removes no open file

  update.relaunch = false;
  const std::vector<std::uint8_t> msi = {0xD0, 0xCF, 0x11, 0xE0, 0xA1, 0xB1, 0x1A, 0xE1};
  auto second =
      prepare_windows_installer(update, msi, PackageKind::msi, root, "C:\\Windows", "Murra");
  ASSERT_TRUE(second);
  EXPECT_NE(second->file.parent_path(), nsis->file.parent_path());
  EXPECT_EQ(second->file.filename(), "Murra-0.1.8-installer.msi");
  EXPECT_EQ(second->program, "C:\\Windows\\System32\\msiexec.exe");
  // With relaunch off, the program arguments still present in `update` do not appear.
  EXPECT_EQ(second->arguments, "/i \"" + second->file.string() + "\" /passive /promptrestart");

  // Neither `none` nor `x` exists below the root. This must come back as an error, not as a path
  // to a file that was never written.
  auto missing = prepare_windows_installer(update, exe, PackageKind::nsis, root / "none" / "x",
                                           std::nullopt, "Murra");
  EXPECT_FALSE(missing);
  std::filesystem::remove_all(root);
}

#ifndef _WIN32
// Only a Linux build updates itself as an AppImage.
TEST(PackageFile, RunningAppImageComesFromTheEnvironment) {
  const char* saved = std::getenv("APPIMAGE");
  // Copied at once, because the pointer from `getenv` may no longer be valid after the `setenv`
  // calls below. Later `saved` is tested for null but not read.
  const std::string keep = saved ? saved : "";
  const auto file =
      std::filesystem::temp_directory_path() / ("murra-appimage-" + std::to_string(::getpid()));
  // The temporary stream closes at the end of the statement, so the file exists before it is
  // looked up.
  std::ofstream(file) << "x";
  ::setenv("APPIMAGE", file.c_str(), 1);
  // Only an absolute path to an existing file is accepted. The relative path, the missing file and
  // the unset variable that follow each give no value.
  EXPECT_EQ(running_appimage(), file);
  ::setenv("APPIMAGE", "relative/Murra.AppImage", 1);
  EXPECT_FALSE(running_appimage());
  ::setenv("APPIMAGE", (file.string() + ".missing").c_str(), 1);
  EXPECT_FALSE(running_appimage());
  ::unsetenv("APPIMAGE");
  EXPECT_FALSE(running_appimage());
  // Put back for other tests in the same process; if the variable was unset before, it already is
  // again.
  if (saved) ::setenv("APPIMAGE", keep.c_str(), 1);
  std::filesystem::remove(file);
}
#endif

}  // namespace
}  // namespace murra::update
