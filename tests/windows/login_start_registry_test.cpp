/*
 * Runs the login-start code against the real registry: the run entries under the machine and the
 * user root, and the approval values that can switch a present entry off. Small helpers read and
 * write values directly, so the tests set up and check the stored state without going through the
 * code under test. KeySecurity takes rights away from a key for a scope, to force the refusals
 * that lead to the fall-back or to an error. The fixture deletes the entry and the approval keys
 * around its tests, which has to happen after the rights are back. The last tests split the stored
 * command again, to see that its arguments survive.
 */
#include "shell/win32/login_start_registry.hpp"

// windows.h comes first: the other Win32 headers rely on it.
#include <windows.h>

#include <gtest/gtest.h>
#include <sddl.h>
#include <shellapi.h>

#include <optional>
#include <vector>

#include "shell/win32/folders.hpp"
#include "shell/win32/text.hpp"

namespace murra::shell::win32 {
namespace {

using Bytes = std::vector<std::uint8_t>;

// Any failure gives nullopt: a missing key or value, a refused read, or text too long for the
// buffer. All types are let through, so an entry of the wrong type fails the check below and is
// not mistaken for a missing one.
std::optional<std::wstring> read_string(HKEY root, const wchar_t* key, const wchar_t* name) {
  wchar_t buffer[2048];
  DWORD size = sizeof buffer;
  DWORD type = 0;
  if (RegGetValueW(root, key, name, RRF_RT_ANY, &type, buffer, &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  EXPECT_EQ(type, static_cast<DWORD>(REG_SZ));
  return std::wstring(buffer);
}

// Reads up to 256 bytes; a longer value would come back as nullopt. The size goes in as the
// buffer's and comes out as the value's, and the buffer is cut to it so that whole values can be
// compared.
std::optional<Bytes> read_bytes(HKEY root, const wchar_t* key, const wchar_t* name) {
  Bytes buffer(256);
  DWORD size = static_cast<DWORD>(buffer.size());
  DWORD type = 0;
  if (RegGetValueW(root, key, name, RRF_RT_ANY, &type, buffer.data(), &size) != ERROR_SUCCESS) {
    return std::nullopt;
  }
  EXPECT_EQ(type, static_cast<DWORD>(REG_BINARY));
  buffer.resize(size);
  return buffer;
}

// A key that exists but may not be read also gives false, so this is of use just where the rights
// are in place.
bool key_exists(HKEY root, const wchar_t* key) {
  HKEY handle;
  if (RegOpenKeyExW(root, key, 0, KEY_READ, &handle) != ERROR_SUCCESS) return false;
  RegCloseKey(handle);
  return true;
}

void write_string(HKEY root, const wchar_t* key, const wchar_t* name, const std::wstring& value) {
  // The size is in bytes and includes the closing NUL: two characters are stored as (2 + 1) * 2 =
  // 6 bytes.
  ASSERT_EQ(RegSetKeyValueW(root, key, name, REG_SZ, value.c_str(),
                            static_cast<DWORD>((value.size() + 1) * sizeof(wchar_t))),
            ERROR_SUCCESS);
}

void write_bytes(HKEY root, const wchar_t* key, const wchar_t* name, const Bytes& value) {
  ASSERT_EQ(
      RegSetKeyValueW(root, key, name, REG_BINARY, value.data(), static_cast<DWORD>(value.size())),
      ERROR_SUCCESS);
}

// Gives a key a security descriptor for the length of a test, then puts the old one back.
class KeySecurity {
 public:
  KeySecurity(HKEY root, const wchar_t* key, const wchar_t* sddl) : root_(root), key_(key) {
    HKEY handle;
    // READ_CONTROL is for saving the old access list, WRITE_DAC for setting the new one.
    EXPECT_EQ(RegOpenKeyExW(root_, key_, 0, READ_CONTROL | WRITE_DAC, &handle), ERROR_SUCCESS);
    DWORD size = 0;
    // This first call has no buffer and is expected to fail; it is made for the size it reports,
    // which the second call then fills.
    RegGetKeySecurity(handle, DACL_SECURITY_INFORMATION, nullptr, &size);
    saved_.resize(size);
    EXPECT_EQ(RegGetKeySecurity(handle, DACL_SECURITY_INFORMATION, saved_.data(), &size),
              ERROR_SUCCESS);
    PSECURITY_DESCRIPTOR descriptor = nullptr;
    EXPECT_TRUE(ConvertStringSecurityDescriptorToSecurityDescriptorW(sddl, SDDL_REVISION_1,
                                                                     &descriptor, nullptr));
    EXPECT_EQ(RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, descriptor), ERROR_SUCCESS);
    LocalFree(descriptor);
    RegCloseKey(handle);
  }
  ~KeySecurity() {
    HKEY handle;
    // Asks for WRITE_DAC alone, as the list now in place may refuse everything else. Windows lets
    // a key's owner change the list whatever the list says, so even an empty one can be undone by
    // the owner.
    if (RegOpenKeyExW(root_, key_, 0, WRITE_DAC, &handle) != ERROR_SUCCESS) return;
    RegSetKeySecurity(handle, DACL_SECURITY_INFORMATION, saved_.data());
    RegCloseKey(handle);
  }

 private:
  HKEY root_;
  // Kept as a pointer, not copied: the name has to outlive this object, as the destructor opens
  // the key by it again.
  const wchar_t* key_;
  // The access list as it was before, in the form RegSetKeySecurity takes back.
  std::vector<char> saved_;
};

constexpr wchar_t kName[] = L"Murra";
// Everyone may read the key, nobody may write it.
constexpr wchar_t kReadOnly[] = L"D:P(A;;KR;;;WD)";

// Every test starts and ends with no entry of ours and no approval keys: a fresh prefix has none.
class LoginStartRegistry : public testing::Test {
 protected:
  void SetUp() override { clean(); }
  void TearDown() override { clean(); }
  // Results are ignored, since there is often nothing to delete. The run key stays and loses just
  // our value, but the approval key goes with all it holds, other programs' values included: run
  // these tests in a prefix that can spare them.
  static void clean() {
    for (HKEY root : {HKEY_LOCAL_MACHINE, HKEY_CURRENT_USER}) {
      RegDeleteKeyValueW(root, kRunKey, kName);
      RegDeleteTreeW(root, kApprovalKey);
      RegDeleteKeyW(root, kApprovalKey);
    }
  }
  // Put together by hand and not with login_start_command, so that a mistake in that function's
  // quoting cannot hide in the expected value. The path is that of this test program.
  static std::wstring own_command() {
    return L"\"" + running_executable()->wstring() + L"\" --hidden";
  }
};

TEST_F(LoginStartRegistry, TurnOnWritesTheQuotedCommandUnderTheMachineKey) {
  auto login_start = make_login_start({"--hidden"});
  ASSERT_EQ(login_start->is_on(), false);
  ASSERT_TRUE(login_start->turn_on()) << login_start->turn_on().error().text;

  EXPECT_EQ(read_string(HKEY_LOCAL_MACHINE, kRunKey, kName), own_command());
  EXPECT_EQ(read_string(HKEY_CURRENT_USER, kRunKey, kName), std::nullopt);
  EXPECT_FALSE(key_exists(HKEY_LOCAL_MACHINE, kApprovalKey)) << "the approval key is never created";
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, kApprovalKey));
  EXPECT_EQ(login_start->is_on(), true);
}

TEST_F(LoginStartRegistry, RefusedMachineKeyFallsBackToTheUserKey) {
  auto login_start = make_login_start({"--hidden"});
  // Reading stays allowed, so is_on can still see that the machine entry is absent and go on to
  // the user's.
  KeySecurity locked(HKEY_LOCAL_MACHINE, kRunKey, kReadOnly);

  auto on = login_start->turn_on();
  ASSERT_TRUE(on) << on.error().text;
  EXPECT_EQ(read_string(HKEY_LOCAL_MACHINE, kRunKey, kName), std::nullopt);
  EXPECT_EQ(read_string(HKEY_CURRENT_USER, kRunKey, kName), own_command());
  EXPECT_EQ(login_start->is_on(), true);

  // Turning off skips the refused machine key and still clears the user's entry.
  auto off = login_start->turn_off();
  ASSERT_TRUE(off) << off.error().text;
  EXPECT_EQ(read_string(HKEY_CURRENT_USER, kRunKey, kName), std::nullopt);
  EXPECT_EQ(login_start->is_on(), false);
}

TEST_F(LoginStartRegistry, TurningOffFailsWhileAMachineEntryItCannotDeleteStays) {
  auto login_start = make_login_start({"--hidden"});
  // Both entries have to be written before the lock, which would refuse this write too.
  write_string(HKEY_LOCAL_MACHINE, kRunKey, kName, own_command());
  write_string(HKEY_CURRENT_USER, kRunKey, kName, own_command());
  // Goes out of scope at the end of the test body, before TearDown runs; otherwise clean could not
  // delete the machine entry, and it would leak into the next test.
  KeySecurity locked(HKEY_LOCAL_MACHINE, kRunKey, kReadOnly);

  auto off = login_start->turn_off();
  ASSERT_FALSE(off) << "the program would still start at the next login";
  EXPECT_EQ(off.error().text, "the entry for every user of this computer stays: " +
                                  system_error_text(ERROR_ACCESS_DENIED));
  // The refusal on the machine key must not end the work early: the user's entry is deleted and
  // the error is still reported.
  EXPECT_EQ(read_string(HKEY_CURRENT_USER, kRunKey, kName), std::nullopt)
      << "the user's own entry goes all the same";
  EXPECT_EQ(read_string(HKEY_LOCAL_MACHINE, kRunKey, kName), own_command());
  EXPECT_EQ(login_start->is_on(), true);
}

TEST_F(LoginStartRegistry, OtherFailuresAreErrorsWithTheSystemText) {
  auto login_start = make_login_start({"--hidden"});
  write_string(HKEY_CURRENT_USER, kRunKey, kName, own_command());
  {
    // Not even readable: whether the entry exists cannot be told.
    KeySecurity locked(HKEY_LOCAL_MACHINE, kRunKey, L"D:P");
    // The list "D:P" has no entries and so grants nothing. The user's entry written above would
    // make the answer "on", yet the refused machine key has to come out as an error, not as a
    // guess.
    auto on = login_start->is_on();
    ASSERT_FALSE(on);
    EXPECT_EQ(on.error().text, system_error_text(ERROR_ACCESS_DENIED));
  }
  // A refused user key cannot fall back any further.
  KeySecurity machine(HKEY_LOCAL_MACHINE, kRunKey, kReadOnly);
  KeySecurity user(HKEY_CURRENT_USER, kRunKey, kReadOnly);
  auto on = login_start->turn_on();
  ASSERT_FALSE(on);
  EXPECT_EQ(on.error().text, system_error_text(ERROR_ACCESS_DENIED));
  // The user's entry written at the start is still there and its key now refuses the deletion. A
  // refused machine key without an entry would not be a failure by itself.
  EXPECT_FALSE(login_start->turn_off());
}

// The cases fit one rule: an entry is off when either root holds an approval value of at least 8
// bytes whose last 8 are not all zero. So 07 followed by eleven zeros leaves it on, and seven
// zeros followed by 09 switch it off. Shorter values do not count, whatever they hold.
TEST_F(LoginStartRegistry, ApprovalValuesDecideWhetherAPresentEntryIsOn) {
  const Bytes approved(12, 0);
  const Bytes switched_off{0x03, 0, 0, 0, 0x10, 0x20, 0x30, 0x40, 0x50, 0x60, 0x70, 0x01};
  struct Case {
    const char* what;
    std::optional<Bytes> machine, user;  // nullopt: the approval key is missing
    bool on;
  };
  const Case cases[] = {
      {"no approval keys", std::nullopt, std::nullopt, true},
      {"keys without our value", Bytes{}, Bytes{}, true},
      {"fewer than 8 bytes", Bytes{0xff, 0xff, 0xff, 0xff, 0xff, 0xff, 0xff}, std::nullopt, true},
      {"zero tail after a non-zero head", Bytes{0x07, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0},
       std::nullopt, true},
      {"machine switched off", switched_off, approved, false},
      {"user switched off", approved, switched_off, false},
      {"one non-zero byte at the end", std::nullopt, Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1},
       false},
      {"exactly 8 bytes, non-zero", Bytes{0, 0, 0, 0, 0, 0, 0, 9}, std::nullopt, false},
  };
  auto login_start = make_login_start({"--hidden"});
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    // Each case needs both approval keys gone, or a key made for the case before would still
    // decide the answer.
    clean();
    // The entry is always the user's, so the case "machine switched off" also shows that the
    // machine's approval value counts for an entry under the other root.
    write_string(HKEY_CURRENT_USER, kRunKey, kName, own_command());
    for (auto [root, data] :
         {std::pair{HKEY_LOCAL_MACHINE, c.machine}, {HKEY_CURRENT_USER, c.user}}) {
      if (!data) continue;
      HKEY key;
      ASSERT_EQ(RegCreateKeyExW(root, kApprovalKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr, &key,
                                nullptr),
                ERROR_SUCCESS);
      RegCloseKey(key);
      // Empty data leaves the key without our value, which is a different case from nullopt, where
      // the key itself is missing.
      if (!data->empty()) write_bytes(root, kApprovalKey, kName, *data);
    }
    EXPECT_EQ(login_start->is_on(), c.on);
  }
  // With no run value anywhere, an approval value alone does not make it on.
  clean();
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_CURRENT_USER, kApprovalKey, 0, nullptr, 0, KEY_ALL_ACCESS, nullptr,
                            &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  write_bytes(HKEY_CURRENT_USER, kApprovalKey, kName, approved);
  EXPECT_EQ(login_start->is_on(), false);
}

TEST_F(LoginStartRegistry, TurnOnRewritesTheApprovalOnlyWhereItsKeyExists) {
  HKEY key;
  ASSERT_EQ(RegCreateKeyExW(HKEY_LOCAL_MACHINE, kApprovalKey, 0, nullptr, 0, KEY_ALL_ACCESS,
                            nullptr, &key, nullptr),
            ERROR_SUCCESS);
  RegCloseKey(key);
  // Marks the entry as switched off, with a tail that is not zero, so that turn_on has something
  // to undo. The is_on check that follows would be false in any case, as there is no run entry
  // yet.
  write_bytes(HKEY_LOCAL_MACHINE, kApprovalKey, kName, {3, 0, 0, 0, 1, 2, 3, 4, 5, 6, 7, 8});
  auto login_start = make_login_start({"--hidden"});
  ASSERT_EQ(login_start->is_on(), false);

  ASSERT_TRUE(login_start->turn_on());
  // The whole value is replaced: 2 and then eleven zeros, whose zero tail reads as on. Had the old
  // bytes stayed, the new run entry would be present but still off.
  EXPECT_EQ(read_bytes(HKEY_LOCAL_MACHINE, kApprovalKey, kName),
            (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
  EXPECT_FALSE(key_exists(HKEY_CURRENT_USER, kApprovalKey));
  EXPECT_EQ(login_start->is_on(), true);

  // Turning off leaves the approval value alone.
  ASSERT_TRUE(login_start->turn_off());
  EXPECT_EQ(read_bytes(HKEY_LOCAL_MACHINE, kApprovalKey, kName),
            (Bytes{2, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0}));
}

TEST_F(LoginStartRegistry, TurnOffDeletesBothEntriesAndMissingOnesAreSuccess) {
  write_string(HKEY_LOCAL_MACHINE, kRunKey, kName, own_command());
  write_string(HKEY_CURRENT_USER, kRunKey, kName, own_command());
  auto login_start = make_login_start({"--hidden"});

  ASSERT_TRUE(login_start->turn_off());
  EXPECT_EQ(read_string(HKEY_LOCAL_MACHINE, kRunKey, kName), std::nullopt);
  EXPECT_EQ(read_string(HKEY_CURRENT_USER, kRunKey, kName), std::nullopt);
  EXPECT_EQ(login_start->is_on(), false);
  // Both entries are gone by now, so the second call shows that a missing value counts as done.
  EXPECT_TRUE(login_start->turn_off()) << "nothing to delete";
}

TEST_F(LoginStartRegistry, PathWithSpacesRoundTripsAsOneArgument) {
  const std::filesystem::path exe =
      L"C:\\Users\\Ann Lee Zo\u00eb\\AppData\\Local\\Murra\\Murra.exe";
  const std::wstring command = login_start_command(exe, {"--hidden"});
  EXPECT_EQ(command, L"\"C:\\Users\\Ann Lee Zo\u00eb\\AppData\\Local\\Murra\\Murra.exe\" --hidden");

  // Built directly with a command, since the path here is a made-up one and make_login_start uses
  // that of the running program.
  RegistryLoginStart login_start(kName, command);
  ASSERT_TRUE(login_start.turn_on());
  auto stored = read_string(HKEY_LOCAL_MACHINE, kRunKey, kName);
  ASSERT_TRUE(stored);
  int count = 0;
  // Splits the stored text by the usual Windows rules. The path has two spaces, so without its
  // quotes there would be more than two arguments. The result is one block, freed by a single
  // LocalFree.
  wchar_t** argv = CommandLineToArgvW(stored->c_str(), &count);
  ASSERT_EQ(count, 2);
  EXPECT_EQ(std::wstring(argv[0]), exe.wstring());
  EXPECT_EQ(std::wstring(argv[1]), L"--hidden");
  LocalFree(argv);
  EXPECT_EQ(login_start.is_on(), true);
}

TEST_F(LoginStartRegistry, UnquotedValuesFromEarlierVersionsStillCountAsOn) {
  // The text differs from the one turn_on would write now. is_on must not ask for an exact match,
  // and turn_off has to remove the entry all the same.
  write_string(HKEY_CURRENT_USER, kRunKey, kName, L"C:\\Program Files\\Murra\\Murra.exe --hidden");
  auto login_start = make_login_start({"--hidden"});
  EXPECT_EQ(login_start->is_on(), true);
  ASSERT_TRUE(login_start->turn_off());
  EXPECT_EQ(login_start->is_on(), false);
}

TEST(LoginStartCommand, ArgumentsThatNeedQuotingStayWhole) {
  // The harder cases: an empty argument vanishes unless it is written as a pair of quotes, and one
  // that has a space and ends in a backslash needs that backslash doubled, or it would escape the
  // closing quote and run on.
  const std::wstring command = login_start_command(
      L"C:\\Murra.exe", {"--hidden", "two words", "", "say \"hi\"", "dir\\ x\\"});
  int count = 0;
  wchar_t** argv = CommandLineToArgvW(command.c_str(), &count);
  // The program and its five arguments; a lost empty argument would give 5.
  ASSERT_EQ(count, 6);
  EXPECT_EQ(narrow(argv[1]), "--hidden");
  EXPECT_EQ(narrow(argv[2]), "two words");
  EXPECT_EQ(narrow(argv[3]), "");
  EXPECT_EQ(narrow(argv[4]), "say \"hi\"");
  EXPECT_EQ(narrow(argv[5]), "dir\\ x\\");
  LocalFree(argv);
  // 14 characters for the quoted path, one space and 8 for the flag make 23. The flag has nothing
  // that needs quoting and is expected bare.
  EXPECT_EQ(command.substr(0, 23), L"\"C:\\Murra.exe\" --hidden");
}

}  // namespace
}  // namespace murra::shell::win32
