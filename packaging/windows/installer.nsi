; The per-user installer of Murra for 64-bit Windows.
; Options: /S silent, /P passive (progress only, no questions), /UPDATE (over a running version),
; /R (start Murra when done) and /ARGS followed by the arguments Murra is started with.
; makensis defines: VERSION, EXE (the built Murra.exe), ICON, OUT, ACTIVATOR (the class that
; receives clicks on Murra's toasts), and LOADER (the web view runtime's loader) when a release
; packs it.
Unicode true
Target amd64-unicode
SetCompressor /SOLID lzma
RequestExecutionLevel user
ManifestDPIAware true

Name "Murra"
OutFile "${OUT}"
Icon "${ICON}"
UninstallIcon "${ICON}"
InstallDir "$LOCALAPPDATA\Murra"
; An update goes where the installed version is, wherever the user put it; /D= still overrides.
InstallDirRegKey HKCU "Software\Microsoft\Windows\CurrentVersion\Uninstall\Murra" "InstallLocation"
BrandingText "Murra ${VERSION}"
VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=0 "ProductName" "Murra"
VIAddVersionKey /LANG=0 "CompanyName" "Murra"
VIAddVersionKey /LANG=0 "FileDescription" "Murra installer"
VIAddVersionKey /LANG=0 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=0 "LegalCopyright" "Murra"

!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "StrFunc.nsh"
!include "MUI2.nsh"
${StrStr}
${UnStrStr}

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Murra"
!define RUN_KEY "Software\Microsoft\Windows\CurrentVersion\Run"
!define APPROVAL_KEY "Software\Microsoft\Windows\CurrentVersion\Explorer\StartupApproved\Run"
!define ACTIVATOR_KEY "Software\Classes\CLSID\${ACTIVATOR}"
; Links: murra: is Murra's own scheme; tel: and callto: are offered through the application's
; capabilities, and only the user makes Murra their handler, in the default-app settings.
!define URL_KEY "Software\Classes\murra"
!define LINK_PROGID "Murra.Link"
!define LINK_PROGID_KEY "Software\Classes\${LINK_PROGID}"
!define APP_KEY "Software\Murra Works\Murra"
!define CAPABILITIES_KEY "${APP_KEY}\Capabilities"
!define REGISTERED_APPS_KEY "Software\RegisteredApplications"
; Held by Murra for as long as it runs.
!define INSTANCE_MUTEX "Local\com.murraworks.desktop.single-instance"

Var Passive
Var Update
Var Relaunch
Var LaunchArgs

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipInPassiveMode
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!define MUI_FINISHPAGE_RUN "$INSTDIR\Murra.exe"
!define MUI_PAGE_CUSTOMFUNCTION_PRE SkipInPassiveMode
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Function SkipInPassiveMode
  ${If} $Passive == 1
  ${OrIf} $Update == 1
    Abort
  ${EndIf}
FunctionEnd

; Whether the word OPTION stands alone among the options (before /ARGS, whose rest is Murra's).
!macro HasOption OPTIONS OPTION RESULT
  StrCpy ${RESULT} 0
  ${StrStr} $R9 " ${OPTIONS} " " ${OPTION} "
  ${If} $R9 != ""
    StrCpy ${RESULT} 1
  ${EndIf}
!macroend

Function .onInit
  ${GetParameters} $R0
  ; Everything after the first /ARGS belongs to Murra and is passed on untouched.
  StrCpy $LaunchArgs ""
  StrCpy $R1 $R0
  ${StrStr} $R2 " $R0 " " /ARGS "
  ${If} $R2 != ""
    StrLen $R3 " $R0 "
    StrLen $R4 $R2
    IntOp $R3 $R3 - $R4
    StrCpy $R1 " $R0 " $R3
    StrCpy $LaunchArgs $R2 "" 7
    StrCpy $LaunchArgs $LaunchArgs -1
  ${EndIf}
  !insertmacro HasOption $R1 "/P" $Passive
  !insertmacro HasOption $R1 "/UPDATE" $Update
  !insertmacro HasOption $R1 "/R" $Relaunch
  ${If} $Passive == 1
    SetAutoClose true
  ${EndIf}
FunctionEnd

Section "Murra"
  SetOutPath "$INSTDIR"
  ${If} $Update == 1
    ; The running version ends right after starting us; wait until its file can be replaced.
    StrCpy $R5 0
    ${Do}
      ClearErrors
      FileOpen $R6 "$INSTDIR\Murra.exe" a
      ${IfNot} ${Errors}
        FileClose $R6
        ${Break}
      ${EndIf}
      IfFileExists "$INSTDIR\Murra.exe" 0 done_waiting
      Sleep 200
      IntOp $R5 $R5 + 1
    ${LoopUntil} $R5 >= 300
    done_waiting:
  ${EndIf}
  File "/oname=Murra.exe" "${EXE}"
  !ifdef LOADER
    File "/oname=WebView2Loader.dll" "${LOADER}"
  !endif
  ; Murra reads which installer put it here and asks the feed for this kind of package.
  FileOpen $R6 "$INSTDIR\bundle-type.txt" w
  FileWrite $R6 "nsis"
  FileClose $R6
  WriteUninstaller "$INSTDIR\uninstall.exe"
  ; Murra gives this shortcut its application identity, under which toasts are shown. An update
  ; keeps it: one made anew would lack the identity, and notes would be balloons until Murra gave
  ; it back.
  ${If} $Update != 1
  ${OrIfNot} ${FileExists} "$SMPROGRAMS\Murra.lnk"
    CreateShortcut "$SMPROGRAMS\Murra.lnk" "$INSTDIR\Murra.exe"
  ${EndIf}
  ; A click on a toast, in the notification centre or after Murra ended, starts Murra through this.
  WriteRegStr HKCU "${ACTIVATOR_KEY}\LocalServer32" "" '"$INSTDIR\Murra.exe" -ToastActivated'
  ; A link's click starts Murra with the link as its one argument.
  WriteRegStr HKCU "${URL_KEY}" "" "URL:Murra"
  WriteRegStr HKCU "${URL_KEY}" "URL Protocol" ""
  WriteRegStr HKCU "${URL_KEY}\shell\open\command" "" '"$INSTDIR\Murra.exe" "%1"'
  WriteRegStr HKCU "${LINK_PROGID_KEY}" "" "Murra link"
  WriteRegStr HKCU "${LINK_PROGID_KEY}\DefaultIcon" "" '"$INSTDIR\Murra.exe",0'
  WriteRegStr HKCU "${LINK_PROGID_KEY}\shell\open\command" "" '"$INSTDIR\Murra.exe" "%1"'
  WriteRegStr HKCU "${CAPABILITIES_KEY}" "ApplicationName" "Murra"
  WriteRegStr HKCU "${CAPABILITIES_KEY}" "ApplicationDescription" "Opens phone links in Murra"
  WriteRegStr HKCU "${CAPABILITIES_KEY}\URLAssociations" "tel" "${LINK_PROGID}"
  WriteRegStr HKCU "${CAPABILITIES_KEY}\URLAssociations" "callto" "${LINK_PROGID}"
  WriteRegStr HKCU "${CAPABILITIES_KEY}\URLAssociations" "murra" "${LINK_PROGID}"
  WriteRegStr HKCU "${REGISTERED_APPS_KEY}" "Murra" "${CAPABILITIES_KEY}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "Murra"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "Publisher" "Murra"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Murra.exe"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${If} $Relaunch == 1
    Exec '"$INSTDIR\Murra.exe" $LaunchArgs'
  ${EndIf}
SectionEnd

; Murra's files cannot go from under it: one that is quitting gets a few seconds, then a silent
; uninstall ends with status 2 and an interactive one asks the user to quit it.
Function un.onInit
  StrCpy $R5 0
  check_running:
    System::Call 'kernel32::OpenMutexW(i 0x00100000, i 0, w "${INSTANCE_MUTEX}") p .R0'
    StrCmp $R0 0 not_running
    System::Call 'kernel32::CloseHandle(p R0)'
    IntOp $R5 $R5 + 1
    IntCmp $R5 25 0 wait_more 0
    IfSilent refuse
    MessageBox MB_RETRYCANCEL|MB_ICONEXCLAMATION "Murra is running. Quit it from its tray menu, then retry." IDRETRY retry
  refuse:
    SetErrorLevel 2
    Quit
  retry:
    StrCpy $R5 0
    Goto check_running
  wait_more:
    Sleep 200
    Goto check_running
  not_running:
FunctionEnd

Section "Uninstall"
  ; The login-start entries point at the program about to be removed.
  DeleteRegValue HKCU "${RUN_KEY}" "Murra"
  DeleteRegValue HKCU "${APPROVAL_KEY}" "Murra"
  ; The machine-wide one only when it starts this copy (another user's may share its name), and
  ; only where this user may write there.
  ReadRegStr $R0 HKLM "${RUN_KEY}" "Murra"
  ${UnStrStr} $R1 $R0 "$INSTDIR\Murra.exe"
  ${If} $R1 != ""
    DeleteRegValue HKLM "${RUN_KEY}" "Murra"
    DeleteRegValue HKLM "${APPROVAL_KEY}" "Murra"
  ${EndIf}
  Delete "$INSTDIR\Murra.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\bundle-type.txt"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  Delete "$SMPROGRAMS\Murra.lnk"
  DeleteRegKey HKCU "${ACTIVATOR_KEY}"
  ; The links go with the program; a choice the user made for tel: then names a handler that is
  ; gone, and the system asks again.
  DeleteRegValue HKCU "${REGISTERED_APPS_KEY}" "Murra"
  DeleteRegKey HKCU "${APP_KEY}"
  DeleteRegKey /ifempty HKCU "Software\Murra Works"
  DeleteRegKey HKCU "${LINK_PROGID_KEY}"
  DeleteRegKey HKCU "${URL_KEY}"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
