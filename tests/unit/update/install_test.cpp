/*
 * Checks that `install_package` hands a package to the installer only after the signature, the
 * package kind and the installation itself have been accepted. A fake installer records what it
 * was handed and how often it was asked to exit, and a callback shows whether the cleanup ran. The
 * packages are signed with a real key that is made once and shared by the tests.
 */
#include "update/install.hpp"

#include <gtest/gtest.h>

#include <unistd.h>

#include <filesystem>

#include "fake_installer.hpp"
#include "minisign_tool.hpp"

namespace murra::update {
namespace {

using Bytes = std::vector<std::uint8_t>;
using murra::testing::FakeInstaller;

// The key pair is made once for the suite, not per test. The shared members are pointers because
// they are filled in by `SetUpTestSuite`, which must run before `signed_update` can be used.
class InstallPackage : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    dir_ = new std::filesystem::path(std::filesystem::temp_directory_path() /
                                     ("murra-install-package-" + std::to_string(::getpid())));
    std::filesystem::create_directories(*dir_);
    key_ = new testing::KeyPair(testing::make_key_pair(*dir_, "k"));
  }
  static void TearDownTestSuite() {
    // The directory is removed first, as its path is still needed for that.
    std::filesystem::remove_all(*dir_);
    delete dir_;
    delete key_;
  }

  // An update for 0.1.8 whose signature covers `package`.
  static FoundUpdate signed_update(const Bytes& package) {
    // The counter gives each package a file of its own, so a later one never overwrites an earlier
    // one.
    const auto file = *dir_ / ("p" + std::to_string(counter_++));
    testing::write_bytes(file, package);
    FoundUpdate update;
    update.version = "0.1.8";
    update.pubkey = key_->public_b64;
    // The version here must agree with `update.version`, or the signature would be refused for a
    // reason the tests are not about.
    update.signature = testing::sign_file(*key_, file, "timestamp:1\tversion:0.1.8");
    return update;
  }

  static inline std::filesystem::path* dir_;
  static inline testing::KeyPair* key_;
  static inline int counter_ = 0;
};

// Starts with the four ELF magic bytes, from which the package kind is told.
const Bytes kElf = {0x7F, 'E', 'L', 'F', 2, 1, 1};

TEST_F(InstallPackage, HandsTheCheckedPackageOverWithThePlannedArguments) {
  FoundUpdate update = signed_update(kElf);
  update.relaunch = true;
  update.program_args = {"--hidden", "a b"};
  update.install_mode = InstallMode::quiet;
  update.installer_args = {"/D=x"};
  FakeInstaller installer;
  // Counts calls instead of noting a flag, so a second cleanup would show as well.
  int cleaned_up = 0;
  ASSERT_TRUE(install_package(update, kElf, installer, [&] { ++cleaned_up; }));
  ASSERT_EQ(installer.handed.size(), 1u);
  const auto& [request, package] = installer.handed[0];
  EXPECT_EQ(package, kElf);
  EXPECT_EQ(request.kind, shell::PackageKind::elf);
  EXPECT_EQ(request.version, "0.1.8");
  EXPECT_TRUE(request.relaunch);
  EXPECT_EQ(request.program_args, update.program_args);
  EXPECT_EQ(request.mode, InstallMode::quiet);
  EXPECT_EQ(request.installer_args, update.installer_args);
  EXPECT_EQ(cleaned_up, 1);
  EXPECT_EQ(installer.exits, 1);

  // The installer's own failure comes back as it is.
  FakeInstaller failing;
  failing.failure = "Couldn't replace /x: Permission denied";
  auto failed = install_package(update, kElf, failing, [&] { ++cleaned_up; });
  ASSERT_FALSE(failed);
  EXPECT_EQ(failed.error().text, "Couldn't replace /x: Permission denied");
  // Still 1 from the successful run: a failed installation does not run the cleanup, so the
  // program can carry on.
  EXPECT_EQ(cleaned_up, 1);
}

TEST_F(InstallPackage, RefusesBeforeTheInstallerSeesAnything) {
  const Bytes zip = {'P', 'K', 3, 4, 'z'};
  const Bytes mz = {'M', 'Z', 1, 2};
  // Keeps the ELF magic, so the kind is still right and only the signature can object.
  const Bytes changed = {0x7F, 'E', 'L', 'F', 2, 1, 0};  // kElf with its last byte changed
  struct Row {
    const char* name;
    Bytes signed_bytes, given;
    bool updates_itself;
    std::string error;
  };
  // The first row signs one package and gives another. The others are signed correctly, so their
  // refusal comes from the later checks: ZIP is no known kind, "MZ" is a known kind that this
  // installer does not take, and the last is a good package on an installation that may not
  // replace itself.
  const Row rows[] = {
      {"changed bytes", kElf, changed, true, "The signature verification failed"},
      {"unknown kind", zip, zip, true, "invalid updater binary format"},
      {"kind not taken here", mz, mz, true, "invalid updater binary format"},
      {"updated by the system", kElf, kElf, false,
       "this installation is updated by the system, not by Murra"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    FakeInstaller installer;  // takes ELF only
    // An installer without a platform stands for an installation that is updated by the system.
    if (!row.updates_itself) installer.platform.reset();
    bool cleaned_up = false;
    auto installed = install_package(signed_update(row.signed_bytes), row.given, installer,
                                     [&] { cleaned_up = true; });
    ASSERT_FALSE(installed);
    EXPECT_EQ(installed.error().text, row.error);
    EXPECT_TRUE(installer.handed.empty());
    EXPECT_FALSE(cleaned_up);
  }
}

}  // namespace
}  // namespace murra::update
