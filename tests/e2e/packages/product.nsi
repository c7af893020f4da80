; An installer of the toolbar's cleanup whose uninstaller runs the program with ExecWait before it
; deletes the files. The exit code that ExecWait saw is written to EXIT_CODE_FILE and becomes
; the uninstaller's own.
Unicode true
Name "Kelvo Lornavesk toolbar (test)"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES\Kelvo_Lornavesk"
RequestExecutionLevel admin
SilentInstall silent
SilentUnInstall silent

Section
  SetOutPath "$INSTDIR"
  File "${SOURCE}/lornavesk_cleanup.exe"
  File "${SOURCE}/toolbar_uninstall.dll"
  WriteUninstaller "$INSTDIR\uninstall.exe"
SectionEnd

Section "Uninstall"
  ExecWait '"$INSTDIR\lornavesk_cleanup.exe" ${ARGUMENTS}' $0
  FileOpen $1 "${EXIT_CODE_FILE}" w
  FileWrite $1 "$0"
  FileClose $1
  Delete "$INSTDIR\lornavesk_cleanup.exe"
  Delete "$INSTDIR\toolbar_uninstall.dll"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  SetErrorLevel $0
SectionEnd
