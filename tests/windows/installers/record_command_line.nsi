; A stand-in installer for the tests: it writes the command line it was started with, as UTF-16,
; to command-line.txt beside itself, and installs nothing.
Unicode true
Target amd64-unicode
Name "Record command line"
OutFile "${OUT}"
RequestExecutionLevel user
SilentInstall silent

Section
  FileOpen $0 "$EXEDIR\command-line.part" w
  FileWriteUTF16LE $0 $CMDLINE
  FileClose $0
  ; Renamed once complete, so a test that sees the file sees all of it.
  Rename "$EXEDIR\command-line.part" "$EXEDIR\command-line.txt"
SectionEnd
