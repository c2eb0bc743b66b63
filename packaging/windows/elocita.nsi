; The Windows installer (scripts/package-windows.sh makes it with Debian's makensis):
;   the VST3 in Common Files\VST3, the Standalone, elocita.exe, the README, the licence and the
;   voice sample in Program Files\ORVEX\Elocita, elocita on the PATH when asked for (/PATH=1 in
;   silent mode), and an uninstaller that removes exactly these. /S installs silently.
; A 64-bit installer: it runs where the plug-in does, and under a 64-bit-only Wine.
Target amd64-unicode
!include "MUI2.nsh"
!include "LogicLib.nsh"
!include "FileFunc.nsh"
!include "WinMessages.nsh"
!include "WordFunc.nsh"

!ifndef VERSION
  !define VERSION "0.0.0"
!endif
!ifndef FILES
  !error "makensis -DFILES=<folder of the built files>"
!endif

Name "ORVEX Elocita ${VERSION}"
OutFile "${OUTFILE}"
InstallDir "$PROGRAMFILES64\ORVEX\Elocita"
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\ORVEX Elocita"
!define ENV_KEY "SYSTEM\CurrentControlSet\Control\Session Manager\Environment"

Var AddToPath

!insertmacro MUI_PAGE_LICENSE "${FILES}\LICENSE.txt"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_COMPONENTS
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

Section "Elocita (VST3, Standalone, renderer)" SecMain
  SectionIn RO
  SetRegView 64
  SetOutPath "$COMMONFILES64\VST3\Elocita.vst3\Contents\x86_64-win"
  File "${FILES}\Elocita.vst3\Contents\x86_64-win\Elocita.vst3"
  SetOutPath "$INSTDIR"
  ; "Elocita.exe" beside "elocita.exe" would be one file: Windows names ignore case.
  File "${FILES}\Elocita Standalone.exe"
  File "${FILES}\elocita.exe"
  File "${FILES}\README.md"
  File "${FILES}\LICENSE.txt"
  File "${FILES}\voice.wav"
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "ORVEX Elocita"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "ORVEX"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section /o "Put elocita on the PATH" SecPath
  StrCpy $AddToPath 1
SectionEnd

Function .onInit
  SetRegView 64
  ${GetParameters} $R0
  ClearErrors
  ${GetOptions} $R0 "/PATH=" $R1
  ${IfNot} ${Errors}
  ${AndIf} $R1 == "1"
    SectionSetFlags ${SecPath} ${SF_SELECTED}
  ${EndIf}
FunctionEnd

Function .onInstSuccess
  ${If} $AddToPath == 1
    ReadRegStr $R0 HKLM "${ENV_KEY}" "Path"
    WriteRegExpandStr HKLM "${ENV_KEY}" "Path" "$R0;$INSTDIR"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "AddedToPath" 1
    SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=500
  ${EndIf}
FunctionEnd

Section "Uninstall"
  SetRegView 64
  Delete "$COMMONFILES64\VST3\Elocita.vst3\Contents\x86_64-win\Elocita.vst3"
  RMDir "$COMMONFILES64\VST3\Elocita.vst3\Contents\x86_64-win"
  RMDir "$COMMONFILES64\VST3\Elocita.vst3\Contents"
  RMDir "$COMMONFILES64\VST3\Elocita.vst3"
  Delete "$INSTDIR\Elocita Standalone.exe"
  Delete "$INSTDIR\elocita.exe"
  Delete "$INSTDIR\README.md"
  Delete "$INSTDIR\LICENSE.txt"
  Delete "$INSTDIR\voice.wav"
  Delete "$INSTDIR\Uninstall.exe"
  RMDir "$INSTDIR"
  RMDir "$INSTDIR\.."
  ReadRegDWORD $R1 HKLM "${UNINSTALL_KEY}" "AddedToPath"
  ${If} $R1 == 1
    ; Takes out exactly the entry the installer added.
    ReadRegStr $R0 HKLM "${ENV_KEY}" "Path"
    ${un.WordReplace} $R0 ";$INSTDIR" "" "+" $R0
    WriteRegExpandStr HKLM "${ENV_KEY}" "Path" $R0
    SendMessage ${HWND_BROADCAST} ${WM_WININICHANGE} 0 "STR:Environment" /TIMEOUT=500
  ${EndIf}
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
