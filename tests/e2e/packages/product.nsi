; An installer of the toolbar's cleanup whose uninstaller runs the program with ExecWait before it
; deletes the files. The lines between the two "docs/integration.md" marks are the ones that page
; shows. The exit code that ExecWait saw is written to EXIT_CODE_FILE and becomes the
; uninstaller's own.
Unicode true
Name "Kelvo Lornavesk toolbar (test)"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Kelvo_Lornavesk"
SilentInstall silent
SilentUnInstall silent

Section
  SetOutPath "$INSTDIR"
  File "${SOURCE}/lornavesk_cleanup.exe"
  File "${SOURCE}/toolbar_uninstall.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

; docs/integration.md: begin
RequestExecutionLevel admin

Section "Uninstall"
  ; The program and toolbar_uninstall.dll were installed together in $INSTDIR.
  ExecWait '"$INSTDIR\lornavesk_cleanup.exe" /LOG="$TEMP\lornavesk_cleanup.log"' $0
  DetailPrint "lornavesk_cleanup ended with $0"

  ; or, without a console window:
  ; nsExec::Exec '"$INSTDIR\lornavesk_cleanup.exe"'
  ; Pop $0

  Delete "$INSTDIR\lornavesk_cleanup.exe"
  Delete "$INSTDIR\toolbar_uninstall.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
SectionEnd
; docs/integration.md: end

Function un.onUninstSuccess
  FileOpen $1 "${EXIT_CODE_FILE}" w
  FileWrite $1 "$0"
  FileClose $1
  SetErrorLevel $0
FunctionEnd
