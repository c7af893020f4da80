; An installer of the toolbar's cleanup, from the release's files (the program, LICENSE and
; THIRD-PARTY-NOTICES.txt) and the product's uninstall library, all in SOURCE; its uninstaller
; runs the program with ExecWait before it deletes the files. The lines between the two
; "docs/integration.md" marks are the ones that page shows. The exit code that ExecWait saw is
; written to EXIT_CODE_FILE and becomes the uninstaller's own.
Unicode true
Name "Kelvo Lornavesk toolbar (test)"
OutFile "${OUTFILE}"
SilentInstall silent
SilentUnInstall silent

; docs/integration.md: begin
RequestExecutionLevel admin
; The program acts on this folder only.
InstallDir "$PROGRAMFILES32\Kelvo_Lornavesk"

Section
  SetOutPath "$INSTDIR"
  File "${SOURCE}/lornavesk_cleanup.exe"
  File "${SOURCE}/toolbar_uninstall.dll"
  File "${SOURCE}/LICENSE"
  File "${SOURCE}/THIRD-PARTY-NOTICES.txt"
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "Uninstall"
  ExecWait '"$INSTDIR\lornavesk_cleanup.exe" /ALLUSERS /LOG="$TEMP\lornavesk_cleanup.log"' $0
  DetailPrint "lornavesk_cleanup ended with $0"
  Delete "$INSTDIR\lornavesk_cleanup.exe"
  Delete "$INSTDIR\toolbar_uninstall.dll"
  Delete "$INSTDIR\LICENSE"
  Delete "$INSTDIR\THIRD-PARTY-NOTICES.txt"
SectionEnd
; docs/integration.md: end

Function un.onUninstSuccess
  FileOpen $1 "${EXIT_CODE_FILE}" w
  FileWrite $1 "$0"
  FileClose $1
  SetErrorLevel $0
FunctionEnd
