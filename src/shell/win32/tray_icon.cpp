/*
 * Puts an icon with a popup menu in the Windows notification area and turns what the user does
 * there into callbacks. Icon messages reach a hidden window, where window_proc unpacks them;
 * event() then passes mouse actions to on_click and menu requests to pop_up(), whose picked id
 * goes to on_menu. The menu lives as a tree of entries, and a native menu is built from it for
 * each popup, so changing an entry needs no native update. The icon is added from the stored
 * definition_ and icon_, at creation and again when the taskbar announces itself.
 */
#include "shell/win32/tray_icon.hpp"

#include <shellapi.h>
#include <shlwapi.h>
#include <wincodec.h>
#include <windowsx.h>

#include <algorithm>
#include <set>

#include "shell/win32/com.hpp"
#include "shell/win32/icons.hpp"
#include "shell/win32/text.hpp"
#include "shell/win32/window_class.hpp"

namespace murra::shell::win32 {
namespace {

constexpr wchar_t kClassName[] = L"com.murraworks.desktop.tray";

// Walks the tree depth first. Entries without an id, such as plain separators, are left out so
// that they never count as duplicates of each other.
void collect_ids(const MenuEntry& entry, std::vector<std::string>& ids) {
  if (!entry.id.empty()) ids.push_back(entry.id);
  for (const auto& child : entry.children) collect_ids(child, ids);
}

// Searches depth first, a parent before its children. The result points into the vector, so it
// holds only until entries are inserted or removed. An empty id would match the first entry
// without one, which is why callers turn it away.
MenuEntry* find(std::vector<MenuEntry>& entries, std::string_view id) {
  for (auto& entry : entries) {
    if (entry.id == id) return &entry;
    if (auto* inner = find(entry.children, id)) return inner;
  }
  return nullptr;
}

// Ids must be unique across the whole tree, since a pick is reported by id alone. Nothing is
// changed here, so a caller that checks first keeps its menu intact on failure.
Result<void> check_new(const std::vector<MenuEntry>& existing,
                       const std::vector<MenuEntry>& added) {
  std::vector<std::string> ids;
  for (const auto& entry : existing) collect_ids(entry, ids);
  std::set<std::string> seen(ids.begin(), ids.end());
  std::vector<std::string> fresh;
  for (const auto& entry : added) {
    if (entry.kind != MenuEntry::Kind::separator && entry.id.empty()) {
      return fail("the item \"" + entry.label + "\" has no id");
    }
    collect_ids(entry, fresh);
  }
  for (const auto& id : fresh) {
    // `seen` starts with the existing ids and grows with each new one, so this also catches twins
    // within `added`: with "a" present, adding "b" and "b" fails at the second "b".
    if (!seen.insert(id).second) return fail("the menu already has an item \"" + id + "\"");
  }
  return {};
}

// Command ids are positions in `order` plus one (zero means nothing was picked).
void build(HMENU menu, std::vector<MenuEntry>& entries, std::vector<MenuEntry*>& order) {
  for (auto& entry : entries) {
    if (entry.kind == MenuEntry::Kind::separator) {
      AppendMenuW(menu, MF_SEPARATOR, 0, nullptr);
      continue;
    }
    UINT flags = MF_STRING | (entry.enabled ? MF_ENABLED : MF_GRAYED);
    const std::wstring label = widen(entry.label);
    if (entry.kind == MenuEntry::Kind::submenu) {
      HMENU sub = CreatePopupMenu();
      // The children take their numbers here, before the siblings that follow; the submenu itself
      // gets none, as it cannot be picked. For A, S{B, C}, D the command ids are A=1, B=2, C=3,
      // D=4.
      build(sub, entry.children, order);
      // Once attached, the submenu belongs to its parent, and destroying the top menu destroys it
      // too.
      AppendMenuW(menu, flags | MF_POPUP, reinterpret_cast<UINT_PTR>(sub), label.c_str());
      continue;
    }
    if (entry.kind == MenuEntry::Kind::check && entry.checked) flags |= MF_CHECKED;
    order.push_back(&entry);
    // The entry is already in `order`, so the size is its index plus one.
    AppendMenuW(menu, flags, order.size(), label.c_str());
  }
}

}  // namespace

Result<std::shared_ptr<Win32TrayMenu>> Win32TrayMenu::create(std::vector<MenuEntry> entries) {
  if (auto checked = check_new({}, entries); !checked) return std::unexpected(checked.error());
  return std::shared_ptr<Win32TrayMenu>(new Win32TrayMenu(std::move(entries)));
}

// Inserts at the top level; a position equal to the size appends.
Result<void> Win32TrayMenu::insert(std::size_t position, MenuEntry entry) {
  if (position > entries_.size()) {
    return fail("position " + std::to_string(position) + " lies past the menu's end");
  }
  if (auto checked = check_new(entries_, {entry}); !checked) return checked;
  entries_.insert(entries_.begin() + static_cast<std::ptrdiff_t>(position), std::move(entry));
  return {};
}

// Looks at the top level only, unlike find(). Removing a submenu takes its children along.
Result<void> Win32TrayMenu::remove(std::string_view id) {
  auto found = std::ranges::find(entries_, id, &MenuEntry::id);
  if (id.empty() || found == entries_.end()) {
    return fail("the menu has no item \"" + std::string(id) + "\"");
  }
  entries_.erase(found);
  return {};
}

Result<bool> Win32TrayMenu::is_checked(std::string_view id) const {
  // find() needs a mutable vector, but the entry is only read here.
  auto* entry = find(const_cast<std::vector<MenuEntry>&>(entries_), id);
  if (id.empty() || entry == nullptr)
    return fail("the menu has no item \"" + std::string(id) + "\"");
  if (entry->kind != MenuEntry::Kind::check)
    return fail(std::string("\"").append(id).append("\" is no check item"));
  return entry->checked;
}

Result<void> Win32TrayMenu::set_checked(std::string_view id, bool checked) {
  auto* entry = find(entries_, id);
  if (id.empty() || entry == nullptr)
    return fail("the menu has no item \"" + std::string(id) + "\"");
  if (entry->kind != MenuEntry::Kind::check)
    return fail(std::string("\"").append(id).append("\" is no check item"));
  entry->checked = checked;
  return {};
}

// Blocks until the user picks or dismisses, and returns the picked id, or an empty string for no
// pick. `order` points into entries_, so entries must not be added or removed while the menu is
// open.
std::string Win32TrayMenu::pop_up(HWND owner, POINT at) {
  HMENU menu = CreatePopupMenu();
  if (menu == nullptr) return {};
  std::vector<MenuEntry*> order;
  build(menu, entries_, order);
  // Without the foreground the menu would not close when the user clicks elsewhere.
  SetForegroundWindow(owner);
  // TPM_RETURNCMD makes the call return the command id instead of posting WM_COMMAND to the owner.
  const UINT picked = static_cast<UINT>(
      TrackPopupMenu(menu, TPM_RETURNCMD | TPM_NONOTIFY | TPM_RIGHTBUTTON | TPM_BOTTOMALIGN, at.x,
                     at.y, 0, owner, nullptr));
  // An empty message makes the owner's thread run its queue after the menu; without it the next
  // popup may close at once.
  PostMessageW(owner, WM_NULL, 0, 0);
  DestroyMenu(menu);
  if (picked == 0 || picked > order.size()) return {};
  MenuEntry* entry = order[picked - 1];
  // Toggled before the id is returned, so an on_menu handler that asks is_checked() sees the new
  // state.
  if (entry->kind == MenuEntry::Kind::check) entry->checked = !entry->checked;
  return entry->id;
}

// Takes the first frame and converts it to 32-bit RGBA. The calling thread must have joined COM,
// since the imaging factory is a COM object.
Result<TrayImage> decode_png(std::span<const std::uint8_t> png) {
  ComPtr<IWICImagingFactory> factory;
  HRESULT r = CoCreateInstance(CLSID_WICImagingFactory, nullptr, CLSCTX_INPROC_SERVER,
                               IID_IWICImagingFactory, reinterpret_cast<void**>(&factory.raw));
  if (FAILED(r)) return fail("cannot decode images: " + hresult_text(r));
  ComPtr<IStream> stream;
  // The stream holds its own copy of the bytes.
  stream.raw = SHCreateMemStream(png.data(), static_cast<UINT>(png.size()));
  if (stream.raw == nullptr) return fail("cannot read the image");
  ComPtr<IWICBitmapDecoder> decoder;
  r = factory->CreateDecoderFromStream(stream.raw, nullptr, WICDecodeMetadataCacheOnDemand,
                                       &decoder.raw);
  if (FAILED(r)) return fail("the image is not a PNG Murra can read: " + hresult_text(r));
  ComPtr<IWICBitmapFrameDecode> frame;
  r = decoder->GetFrame(0, &frame.raw);
  if (FAILED(r)) return fail("the image has no picture: " + hresult_text(r));
  ComPtr<IWICFormatConverter> converter;
  r = factory->CreateFormatConverter(&converter.raw);
  if (SUCCEEDED(r)) {
    r = converter->Initialize(frame.raw, GUID_WICPixelFormat32bppRGBA, WICBitmapDitherTypeNone,
                              nullptr, 0.0, WICBitmapPaletteTypeCustom);
  }
  if (FAILED(r)) return fail("cannot convert the image: " + hresult_text(r));
  UINT width = 0, height = 0;
  converter->GetSize(&width, &height);
  TrayImage image;
  image.width = static_cast<int>(width);
  image.height = static_cast<int>(height);
  // Four bytes a pixel, rows without padding: 16 by 16 pixels take 1024 bytes at a stride of 64.
  // Widening `width` first keeps the product from wrapping at 32 bits.
  image.rgba.resize(size_t{width} * height * 4);
  r = converter->CopyPixels(nullptr, width * 4, static_cast<UINT>(image.rgba.size()),
                            image.rgba.data());
  if (FAILED(r)) return fail("cannot convert the image: " + hresult_text(r));
  return image;
}

Result<std::unique_ptr<Win32TrayIcon>> Win32TrayIcon::create(App& app,
                                                             TrayIconDefinition definition,
                                                             NotifyIconCall notify) {
  if (auto registered = register_window_class(kClassName, window_proc); !registered) {
    return std::unexpected(registered.error());
  }
  // The object exists before its window because the window gets its pointer as creation parameter.
  // An early return below runs the destructor, which copes with a missing window or icon.
  std::unique_ptr<Win32TrayIcon> tray(
      new Win32TrayIcon(app, std::move(definition), std::move(notify)));
  tray->icon_ = icon_from(tray->definition_.image);
  if (tray->icon_ == nullptr) return fail("cannot make the tray's icon from its image");
  tray->taskbar_created_ = RegisterWindowMessageW(L"TaskbarCreated");
  // A hidden top-level window: message-only windows never hear that Explorer restarted.
  tray->window_ = CreateWindowExW(WS_EX_TOOLWINDOW, kClassName, L"", WS_POPUP, 0, 0, 0, 0, nullptr,
                                  nullptr, GetModuleHandleW(nullptr), tray.get());
  if (tray->window_ == nullptr) return fail(system_error_text(GetLastError()));
  // An elevated Murra hears a restarted Explorer too, which runs with fewer rights.
  if (tray->taskbar_created_ != 0) {
    ChangeWindowMessageFilterEx(tray->window_, tray->taskbar_created_, MSGFLT_ALLOW, nullptr);
  }
  // No notification area yet is no failure: the icon appears when Explorer announces itself.
  (void)tray->add();
  return tray;
}

Win32TrayIcon::~Win32TrayIcon() {
  if (window_ != nullptr) {
    NOTIFYICONDATAW data = icon_data(0);
    // The notification area knows the icon by window and id, so it must go while the window still
    // exists.
    notify_(NIM_DELETE, &data);
    DestroyWindow(window_);
  }
  if (icon_) DestroyIcon(icon_);
}

// Fills in every field; `flags` tells the notification area which of them count.
NOTIFYICONDATAW Win32TrayIcon::icon_data(UINT flags) const {
  NOTIFYICONDATAW data{};
  data.cbSize = sizeof data;
  data.hWnd = window_;
  data.uID = kIconId;
  data.uFlags = flags;
  data.uCallbackMessage = kIconMessage;
  data.hIcon = icon_;
  const std::wstring tip = widen(definition_.tooltip);
  // Longer tooltips are cut. The last element stays zero from the initialisation, so the text is
  // always terminated.
  wcsncpy(data.szTip, tip.c_str(), std::size(data.szTip) - 1);
  return data;
}

// Runs again after a taskbar restart, so it must rely on stored state alone. `added_` records
// whether there is an icon for set_look() to modify.
Result<void> Win32TrayIcon::add() {
  NOTIFYICONDATAW data = icon_data(NIF_MESSAGE | NIF_ICON | NIF_TIP | NIF_SHOWTIP);
  added_ = notify_(NIM_ADD, &data);
  if (!added_) return fail("the notification area took no icon");
  data.uVersion = NOTIFYICON_VERSION_4;
  // The version is set on an icon that exists, hence after NIM_ADD, and anew after each one. It
  // selects the message layout that window_proc unpacks.
  notify_(NIM_SETVERSION, &data);
  return {};
}

// The new icon is made first, so a bad image leaves the old look in place. Without an icon in the
// notification area the look is only stored, and the next add() shows it.
Result<void> Win32TrayIcon::set_look(std::string tooltip, const TrayImage& image) {
  HICON icon = icon_from(image);
  if (icon == nullptr) return fail("cannot make the tray's icon from its image");
  // From here `icon` holds the old handle, which is destroyed below.
  std::swap(icon_, icon);
  definition_.tooltip = std::move(tooltip);
  Result<void> shown;
  if (added_) {
    NOTIFYICONDATAW data = icon_data(NIF_ICON | NIF_TIP | NIF_SHOWTIP);
    if (!notify_(NIM_MODIFY, &data)) shown = fail("the notification area kept the icon as it was");
  }
  // The notification area has its own copy by now.
  if (icon) DestroyIcon(icon);
  return shown;
}

// Mouse cases fill in tray_event and end in on_click; menu cases return early. A left click brings
// its button messages and NIN_SELECT, so it can reach on_click and open the menu too.
void Win32TrayIcon::event(UINT what, POINT anchor) {
  using Kind = TrayEvent::Kind;
  using Button = TrayEvent::Button;
  using State = TrayEvent::ButtonState;
  TrayEvent tray_event;
  switch (what) {
    case WM_LBUTTONDOWN:
      tray_event = {Kind::click, Button::left, State::down};
      break;
    case WM_LBUTTONUP:
      tray_event = {Kind::click, Button::left, State::up};
      break;
    case WM_RBUTTONDOWN:
      tray_event = {Kind::click, Button::right, State::down};
      break;
    case WM_RBUTTONUP:
      tray_event = {Kind::click, Button::right, State::up};
      break;
    case WM_MBUTTONDOWN:
      tray_event = {Kind::click, Button::middle, State::down};
      break;
    case WM_MBUTTONUP:
      tray_event = {Kind::click, Button::middle, State::up};
      break;
    case WM_LBUTTONDBLCLK:
      tray_event = {Kind::double_click, Button::left, State::none};
      break;
    case WM_MOUSEMOVE:
      tray_event = {Kind::move, Button::none, State::none};
      break;
    case NIN_POPUPOPEN:
      tray_event = {Kind::enter, Button::none, State::none};
      break;
    case NIN_POPUPCLOSE:
      tray_event = {Kind::leave, Button::none, State::none};
      break;
    case WM_CONTEXTMENU:
    case NIN_SELECT:
    case NIN_KEYSELECT: {
      const bool wants_menu = what == WM_CONTEXTMENU || definition_.menu_on_left_click;
      auto* menu = dynamic_cast<Win32TrayMenu*>(definition_.menu.get());
      if (!wants_menu || menu == nullptr) return;
      // The popup is built from the entries below, so what this changes shows in it.
      if (definition_.on_menu_opening) definition_.on_menu_opening(app_);
      // At the icon, not at the cursor: a menu opened from the keyboard has the cursor elsewhere.
      const std::string picked = menu->pop_up(window_, anchor);
      if (!picked.empty() && definition_.on_menu) definition_.on_menu(app_, picked);
      return;
    }
    default:
      return;
  }
  if (definition_.on_click) definition_.on_click(app_, tray_event);
}

LRESULT CALLBACK Win32TrayIcon::window_proc(HWND window, UINT message, WPARAM wparam,
                                            LPARAM lparam) {
  auto* self = window_owner<Win32TrayIcon>(window, message, lparam);
  if (self != nullptr) {
    if (message == kIconMessage) {
      // Version 4: the event in the low word of lparam, the icon's id in the high word, and the
      // anchor point in wparam.
      if (HIWORD(lparam) == kIconId) {
        // The macros keep the sign, which screens left of or above the primary one need: a wparam
        // of 0x0014FFF6 gives x = -10, y = 20.
        self->event(LOWORD(lparam), POINT{GET_X_LPARAM(wparam), GET_Y_LPARAM(wparam)});
      }
      return 0;
    }
    // Zero means that the registration failed, and it is also WM_NULL, which pop_up() posts;
    // without the second test each popup would then add the icon again.
    if (message == self->taskbar_created_ && self->taskbar_created_ != 0) {
      (void)self->add();
      return 0;
    }
  }
  return DefWindowProcW(window, message, wparam, lparam);
}

}  // namespace murra::shell::win32
