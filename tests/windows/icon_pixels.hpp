/*
 * Copies an icon's colour bitmap through GDI into a TrayImage, which stays as default-constructed
 * when the handle is null or has no colour bitmap.
 */
#pragma once

#include <windows.h>

#include "shell/tray.hpp"

namespace murra::shell::win32::testing {

// The icon's colour pixels read back as RGBA, as the system holds them.
inline TrayImage pixels_of(HICON icon) {
  TrayImage image;
  ICONINFO info{};
  if (icon == nullptr || !GetIconInfo(icon, &info)) return image;
  BITMAP bitmap{};
  if (info.hbmColor != nullptr && GetObjectW(info.hbmColor, sizeof bitmap, &bitmap)) {
    BITMAPINFO header{};
    header.bmiHeader.biSize = sizeof header.bmiHeader;
    header.bmiHeader.biWidth = bitmap.bmWidth;
    header.bmiHeader.biHeight = -bitmap.bmHeight;  // top-down rows
    header.bmiHeader.biPlanes = 1;
    header.bmiHeader.biBitCount = 32;
    header.bmiHeader.biCompression = BI_RGB;
    image.width = bitmap.bmWidth;
    image.height = bitmap.bmHeight;
    // Rows of 32-bit pixels need no padding, so a 16 by 16 icon takes exactly 1024 bytes.
    image.rgba.resize(static_cast<size_t>(bitmap.bmWidth) * bitmap.bmHeight * 4);
    HDC screen = GetDC(nullptr);
    GetDIBits(screen, info.hbmColor, 0, bitmap.bmHeight, image.rgba.data(), &header,
              DIB_RGB_COLORS);
    ReleaseDC(nullptr, screen);
    // GDI writes blue first: bytes 10, 20, 30, 255 become 30, 20, 10, 255.
    for (size_t i = 0; i < image.rgba.size(); i += 4) std::swap(image.rgba[i], image.rgba[i + 2]);
  }
  // GetIconInfo made these bitmaps for the caller, who must delete them; the icon itself stays
  // untouched.
  if (info.hbmColor) DeleteObject(info.hbmColor);
  if (info.hbmMask) DeleteObject(info.hbmMask);
  return image;
}

}  // namespace murra::shell::win32::testing
