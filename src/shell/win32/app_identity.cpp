/*
 * Puts an application identity on the running process and on a shortcut file. For the shortcut,
 * one shell link object is used through three interfaces: IPersistFile loads and saves the file,
 * IShellLinkW gives the target, and IPropertyStore holds the two identity properties. The target
 * is compared first and the present properties next, so a shortcut to another program or one
 * already complete is never written. COM must be initialized on the calling thread before the
 * shortcut is handled.
 */
#include "shell/win32/app_identity.hpp"

#include <windows.h>

#include <objbase.h>
#include <propsys.h>
#include <shlobj.h>
#include <shobjidl.h>

#include <cstring>

#include "shell/win32/com.hpp"
#include "shell/win32/text.hpp"

namespace murra::shell::win32 {
namespace {

// System.AppUserModel.ID
constexpr PROPERTYKEY kAppIdKey = {
    {0x9f4c2855, 0x9f79, 0x4b39, {0xa8, 0xd0, 0xe1, 0xd4, 0x2d, 0xe1, 0xd5, 0xf3}}, 5};
// System.AppUserModel.ToastActivatorCLSID
constexpr PROPERTYKEY kActivatorKey = {
    {0x9f4c2855, 0x9f79, 0x4b39, {0xa8, 0xd0, 0xe1, 0xd4, 0x2d, 0xe1, 0xd5, 0xf3}}, 26};

// Any success code passes, S_FALSE included, so a call that succeeds without giving a value is not
// caught here.
Result<void> checked(HRESULT result, std::string_view what) {
  if (SUCCEEDED(result)) return {};
  return fail(std::string(what) + ": " + hresult_text(result));
}

// Compares the text of the paths without regard to case and never looks at the disk, so a short
// 8.3 name and its long form count as different.
bool same_file_name(const std::filesystem::path& a, const std::filesystem::path& b) {
  std::wstring left = a.lexically_normal().wstring(), right = b.lexically_normal().wstring();
  return CompareStringOrdinal(left.c_str(), static_cast<int>(left.size()), right.c_str(),
                              static_cast<int>(right.size()), TRUE) == CSTR_EQUAL;
}

}  // namespace

Result<void> adopt_app_identity(const std::string& app_id) {
  return checked(SetCurrentProcessExplicitAppUserModelID(widen(app_id).c_str()),
                 "cannot take the application identity");
}

Result<ShortcutIdentity> give_shortcut_identity(const std::filesystem::path& shortcut,
                                                const std::filesystem::path& executable,
                                                const std::string& app_id, const CLSID& activator) {
  ComPtr<IShellLinkW> link;
  auto made = checked(CoCreateInstance(CLSID_ShellLink, nullptr, CLSCTX_INPROC_SERVER,
                                       IID_IShellLinkW, reinterpret_cast<void**>(&link.raw)),
                      "cannot read shortcuts");
  if (!made) return std::unexpected(made.error());
  ComPtr<IPersistFile> file;
  auto step = checked(link->QueryInterface(IID_IPersistFile, reinterpret_cast<void**>(&file.raw)),
                      "cannot read shortcuts");
  if (step)
    step = checked(file->Load(shortcut.c_str(), STGM_READWRITE), "cannot read the shortcut");
  if (!step) return std::unexpected(step.error());

  std::wstring target(32768, L'\0');
  step = checked(link->GetPath(target.data(), static_cast<int>(target.size()), nullptr, 0),
                 "cannot read the shortcut's target");
  if (!step) return std::unexpected(step.error());
  // Cuts the buffer at the terminator. The comparison goes by string length, so the leftover nulls
  // would make every target differ. A link without a file path leaves the text empty and ends as
  // other_program.
  target.resize(wcslen(target.c_str()));
  if (!same_file_name(target, executable)) return ShortcutIdentity::other_program;

  ComPtr<IPropertyStore> store;
  step = checked(link->QueryInterface(IID_IPropertyStore, reinterpret_cast<void**>(&store.raw)),
                 "cannot read the shortcut's properties");
  if (!step) return std::unexpected(step.error());
  std::wstring wanted = widen(app_id);
  PROPVARIANT value;
  PropVariantInit(&value);
  bool already = SUCCEEDED(store->GetValue(kAppIdKey, &value)) && value.vt == VT_LPWSTR &&
                 value.pwszVal != nullptr && wanted == value.pwszVal;
  // Clearing frees what GetValue handed out and sets the variant back to empty, ready for the
  // second read. That read is skipped when the first property did not match.
  PropVariantClear(&value);
  already = already && SUCCEEDED(store->GetValue(kActivatorKey, &value)) && value.vt == VT_CLSID &&
            value.puuid != nullptr && IsEqualCLSID(*value.puuid, activator);
  PropVariantClear(&value);
  if (already) return ShortcutIdentity::already;

  // The size is in bytes and includes the terminator: an identity of 3 characters takes (3 + 1) *
  // 2 = 8.
  size_t bytes = (wanted.size() + 1) * sizeof(wchar_t);
  value.vt = VT_LPWSTR;
  // PropVariantClear releases the string with CoTaskMemFree, so it has to come from the matching
  // allocator. The same holds for the CLSID below.
  value.pwszVal = static_cast<LPWSTR>(CoTaskMemAlloc(bytes));
  if (value.pwszVal == nullptr) return fail("out of memory");
  std::memcpy(value.pwszVal, wanted.c_str(), bytes);
  step = checked(store->SetValue(kAppIdKey, value), "cannot give the shortcut its identity");
  // Runs whether or not SetValue succeeded, since the variant still owns the string either way.
  PropVariantClear(&value);
  if (step) {
    value.vt = VT_CLSID;
    value.puuid = static_cast<CLSID*>(CoTaskMemAlloc(sizeof(CLSID)));
    if (value.puuid == nullptr) return fail("out of memory");
    *value.puuid = activator;
    step = checked(store->SetValue(kActivatorKey, value),
                   "cannot give the shortcut its toast activator");
    PropVariantClear(&value);
  }
  // Commit has to come before Save: it hands the properties to the link object, and Save then
  // writes that object to disk. The null name means the file it was loaded from.
  if (step) step = checked(store->Commit(), "cannot give the shortcut its identity");
  if (step) step = checked(file->Save(nullptr, TRUE), "cannot save the shortcut");
  if (!step) return std::unexpected(step.error());
  return ShortcutIdentity::given;
}

}  // namespace murra::shell::win32
