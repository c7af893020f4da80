; An installer of the toolbar's cleanup, from the release's files (the program, LICENSE and
; THIRD-PARTY-NOTICES.txt) and the product's uninstall library; its uninstaller runs the program
; from [UninstallRun] before it deletes the files:
;   ISCC.exe /DSOURCE=<the folder of those files> product.iss
; The lines between each two "docs/integration.md" marks are ones that page shows.
#ifndef SOURCE
  #error SOURCE must name the folder of the release's files and toolbar_uninstall.dll
#endif

; docs/integration.md: begin
[Setup]
; The program acts on this folder only.
DefaultDirName={commonpf32}\Kelvo_Lornavesk
DisableDirPage=yes
PrivilegesRequired=admin
; docs/integration.md: end
AppName=Kelvo Lornavesk toolbar (test)
AppVersion=1.0.0
AppPublisher=Kelvo
DisableProgramGroupPage=yes
SourceDir={#SOURCE}
OutputBaseFilename=lornavesk_inno

; docs/integration.md: begin
[Files]
Source: "lornavesk_cleanup.exe"; DestDir: "{app}"
Source: "toolbar_uninstall.dll"; DestDir: "{app}"
Source: "LICENSE"; DestDir: "{app}"
Source: "THIRD-PARTY-NOTICES.txt"; DestDir: "{app}"

[UninstallRun]
Filename: "{app}\lornavesk_cleanup.exe"; \
  Parameters: "/ALLUSERS /LOG=""{win}\Logs\lornavesk_cleanup.log"""; \
  Flags: runhidden waituntilterminated; RunOnceId: "LornaveskCleanup"
; docs/integration.md: end
