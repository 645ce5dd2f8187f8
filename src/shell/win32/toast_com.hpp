#pragma once
// Our own declarations of the system's toast notification interfaces: only the members that the
// notifier calls, plus every member before them, since a call goes through its slot in the table.
// Member order and identifiers follow the system's published interface definitions; nothing here
// may be reordered.

#include <windows.h>

#include <hstring.h>
#include <inspectable.h>

#include <cstdint>

namespace murra::shell::win32::toast {

struct EventRegistrationToken {
  std::int64_t value;
};

enum NotificationSetting : int {
  kEnabled = 0,
  kDisabledForApplication = 1,
  kDisabledForUser = 2,
  kDisabledByGroupPolicy = 3,
  kDisabledByManifest = 4,
};

inline constexpr wchar_t kManagerClass[] = L"Windows.UI.Notifications.ToastNotificationManager";
inline constexpr wchar_t kToastClass[] = L"Windows.UI.Notifications.ToastNotification";
inline constexpr wchar_t kXmlDocumentClass[] = L"Windows.Data.Xml.Dom.XmlDocument";

inline constexpr GUID kIidManagerStatics = {
    0x50ac103f, 0xd235, 0x4598, {0xbb, 0xef, 0x98, 0xfe, 0x4d, 0x1a, 0x3a, 0xd4}};
inline constexpr GUID kIidToastFactory = {
    0x04124b20, 0x82c6, 0x4229, {0xb1, 0x09, 0xfd, 0x9e, 0xd4, 0x66, 0x2b, 0x53}};
inline constexpr GUID kIidXmlDocument = {
    0xf7f3a506, 0x1e87, 0x42d6, {0xbc, 0xfb, 0xb8, 0xc8, 0x09, 0xfa, 0x54, 0x94}};
inline constexpr GUID kIidXmlDocumentIO = {
    0x6cd0e74e, 0xee65, 0x4489, {0x9e, 0xbf, 0xca, 0x43, 0xe8, 0x7b, 0xa6, 0x37}};
// TypedEventHandler<ToastNotification, Object>: derived from the type's signature.
inline constexpr GUID kIidActivatedHandler = {
    0xab54de2d, 0x97d9, 0x5528, {0xb6, 0xad, 0x10, 0x5a, 0xfe, 0x15, 0x65, 0x30}};

inline constexpr GUID kIidToastActivatedEventArgs = {
    0xe3bf92f3, 0xc197, 0x436f, {0x82, 0x65, 0x06, 0x25, 0x82, 0x4f, 0x8d, 0xac}};

struct IXmlDocument : IInspectable {};

struct IXmlDocumentIO : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE LoadXml(HSTRING xml) = 0;
};

struct IToastNotification;

struct IActivatedHandler : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Invoke(IToastNotification* sender, IInspectable* args) = 0;
};

struct IToastNotification : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Content(IXmlDocument** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE put_ExpirationTime(void* value) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_ExpirationTime(void** value) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Dismissed(IUnknown* handler,
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Dismissed(EventRegistrationToken token) = 0;
  virtual HRESULT STDMETHODCALLTYPE add_Activated(IActivatedHandler* handler,
                                                  EventRegistrationToken* token) = 0;
  virtual HRESULT STDMETHODCALLTYPE remove_Activated(EventRegistrationToken token) = 0;
};

// What the toast's Activated event carries: the arguments of the button pressed, or the toast's
// launch arguments for a click on the toast itself.
struct IToastActivatedEventArgs : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE get_Arguments(HSTRING* value) = 0;
};

struct IToastNotificationFactory : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotification(IXmlDocument* content,
                                                            IToastNotification** value) = 0;
};

struct IToastNotifier : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE Show(IToastNotification* notification) = 0;
  virtual HRESULT STDMETHODCALLTYPE Hide(IToastNotification* notification) = 0;
  virtual HRESULT STDMETHODCALLTYPE get_Setting(NotificationSetting* value) = 0;
};

struct IToastNotificationManagerStatics : IInspectable {
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifier(IToastNotifier** result) = 0;
  virtual HRESULT STDMETHODCALLTYPE CreateToastNotifierWithId(HSTRING application_id,
                                                              IToastNotifier** result) = 0;
};

// What the system hands a toast activator when the user clicks a toast: the toast's launch
// arguments, and the inputs of the toast's fields, of which ours have none.
struct NOTIFICATION_USER_INPUT_DATA {
  LPCWSTR Key;
  LPCWSTR Value;
};

inline constexpr GUID kIidActivationCallback = {
    0x53e31837, 0x6600, 0x4a81, {0x93, 0x95, 0x75, 0xcf, 0xfe, 0x74, 0x6f, 0x94}};

struct INotificationActivationCallback : IUnknown {
  virtual HRESULT STDMETHODCALLTYPE Activate(LPCWSTR app_user_model_id, LPCWSTR invoked_args,
                                             const NOTIFICATION_USER_INPUT_DATA* data,
                                             ULONG count) = 0;
};

}  // namespace murra::shell::win32::toast
