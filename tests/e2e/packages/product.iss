; An installer of the toolbar's cleanup whose uninstaller runs the program from [UninstallRun]
; before it deletes the files:
;   ISCC.exe /DSOURCE=<folder of lornavesk_cleanup.exe and toolbar_uninstall.dll> product.iss
; The lines between the two "docs/integration.md" marks are the ones that page shows.
#ifndef SOURCE
  #error SOURCE must name the folder of lornavesk_cleanup.exe and toolbar_uninstall.dll
#endif

[Setup]
AppName=Kelvo Lornavesk toolbar (test)
AppVersion=1.0.0
AppPublisher=Kelvo
DefaultDirName={autopf}\Kelvo_Lornavesk
DisableDirPage=yes
DisableProgramGroupPage=yes
PrivilegesRequired=admin
SourceDir={#SOURCE}
OutputBaseFilename=lornavesk_inno

; docs/integration.md: begin
[Files]
Source: "lornavesk_cleanup.exe"; DestDir: "{app}"
Source: "toolbar_uninstall.dll"; DestDir: "{app}"

[UninstallRun]
Filename: "{app}\lornavesk_cleanup.exe"; Parameters: "/LOG=""{%TEMP}\lornavesk_cleanup.log"""; \
  Flags: runhidden waituntilterminated; RunOnceId: "LornaveskCleanup"
; docs/integration.md: end
