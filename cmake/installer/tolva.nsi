; The Windows installer of Tolva: both plug-ins for every user of the machine, in the folders
; hosts search (Common Files\CLAP and Common Files\VST3), and an uninstaller in the system's list
; of programs that takes away exactly what the install put there. Run with /S it asks nothing.
;
; makensis -DVERSION=x.y.z -DOUT=setup.exe -DFILES=files.nsh -DLICENSE=LICENSE tolva.nsi
; FILES (made by the build) says which files go where and which folders they need.
; A 64-bit installer: it sees the 64-bit folders and registry as the hosts do.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma

!include "LogicLib.nsh"
!include "MUI2.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolva"

Name "Tolva ${VERSION}"
OutFile "${OUT}"
; Where the uninstaller lives; the plug-ins go to the folders hosts search.
InstallDir "$PROGRAMFILES64\Korvane\Tolva"
BrandingText "Korvane"
ShowInstDetails show
ShowUninstDetails show

VIProductVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "Tolva"
VIAddVersionKey /LANG=1033 "CompanyName" "Korvane"
VIAddVersionKey /LANG=1033 "FileDescription" "Tolva ${VERSION} setup"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "LegalCopyright" "GPL-3.0-or-later"

!define MUI_ABORTWARNING
!insertmacro MUI_PAGE_LICENSE "${LICENSE}"
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; A folder the install makes is noted in the uninstall key; only those are taken away, and only
; once empty, so a folder that holds other plug-ins stays.
!macro KorvaneMakeFolder DIR INDEX
  ${IfNot} ${FileExists} "${DIR}\*.*"
    CreateDirectory "${DIR}"
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "MadeFolder${INDEX}" 1
  ${EndIf}
!macroend
!macro KorvaneRemoveFolder DIR INDEX
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "MadeFolder${INDEX}"
  ${If} $0 == 1
    RMDir "${DIR}"
  ${EndIf}
!macroend
!macro KorvaneInstallFile DIR NAME SOURCE
  SetOutPath "${DIR}"
  File "/oname=${NAME}" "${SOURCE}"
!macroend
!macro KorvaneRemoveFile DIR NAME
  Delete "${DIR}\${NAME}"
!macroend

!include "${FILES}"

Function .onInit
  SetShellVarContext all
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Tolva"
  !insertmacro KorvaneMakeFolders
  !insertmacro KorvaneInstallFiles
  WriteUninstaller "$INSTDIR\Uninstall.exe"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tolva"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Korvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
SectionEnd

Section "Uninstall"
  !insertmacro KorvaneRemoveFiles
  Delete "$INSTDIR\Uninstall.exe"
  !insertmacro KorvaneRemoveFolders
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
SectionEnd
