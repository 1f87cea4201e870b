; The Windows installer of Tolva: both plug-ins for every user of the machine, in the folders
; hosts search (Common Files\CLAP and Common Files\VST3), and an uninstaller in the system's list
; of programs that takes away exactly what the install put there. Run with /S it asks nothing.
;
; Every write is checked. When one fails the install says which file and why (in a dialog, and on
; the standard error a caller gave it), offers Retry, and otherwise takes back what it placed and
; the folders it made, registers nothing and ends with exit status 2. The uninstaller and the
; entry in the list of programs come only once every file is in place.
;
; makensis -DVERSION=x.y.z -DOUT=setup.exe -DFILES=files.nsh -DLICENSE=LICENSE tolva.nsi
; FILES (made by the build) says which files go where and which folders they need.
; A 64-bit installer: it sees the 64-bit folders and registry as the hosts do.
Target amd64-unicode
ManifestDPIAware true
RequestExecutionLevel admin
SetCompressor /SOLID lzma
; A file NSIS itself cannot write stops the install (Retry or Cancel); it is never skipped.
AllowSkipFiles off

!include "LogicLib.nsh"
!include "MUI2.nsh"
!include "WinVer.nsh"

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\Tolva"
!define ERROR_SUCCESS_REBOOT_REQUIRED 3010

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

Var Failure      ; what stopped the install, in words; empty while all goes well
Var Advice       ; what the user can do about it
Var Code         ; the Windows error code of the last call
Var Listed       ; 1 when the list of programs had Tolva before this install
Var OldUninstaller    ; as the build's $OldN and $PlacedN are for each file
Var PlacedUninstaller

; Why a write failed ($Code), in words with the number, into $R0; what to do into $Advice.
Function KorvaneWhy
  StrCpy $Advice ""
  ${Select} $Code
    ${Case} 5
      StrCpy $R0 "access is denied"
      StrCpy $Advice "Make the folder writable for administrators."
    ${Case2} 32 33
      StrCpy $R0 "it is in use"
      StrCpy $Advice "Close the hosts that have Tolva loaded."
    ${Case} 3
      StrCpy $R0 "a folder on its path is missing"
    ${Case2} 39 112
      StrCpy $R0 "the disk is full"
      StrCpy $Advice "Make room on the disk."
    ${Case} 19
      StrCpy $R0 "the disk is write-protected"
    ${Case2} 80 183
      StrCpy $R0 "something of that name is in the way"
      StrCpy $Advice "Move it elsewhere."
    ${Case} 206
      StrCpy $R0 "the path is too long"
    ${CaseElse}
      StrCpy $R0 "Windows refused it"
  ${EndSelect}
  StrCpy $R0 "$R0 (error $Code)"
FunctionEnd

; Writes $R1 as a line of UTF-8 on the standard error the caller gave (a script's redirect, or
; the terminal Wine runs in); started from the desktop there is none.
Function KorvaneTell
  Push $0
  Push $1
  Push $2
  Push $3
  System::Call 'kernel32::GetStdHandle(i -12) p.r0'
  ${If} $0 P<> 0
  ${AndIf} $0 P<> -1
    StrCpy $1 "Tolva-${VERSION}-setup: $R1$\r$\n"
    System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r1, i -1, p 0, i 0, p 0, p 0) i.r2'
    System::Alloc $2
    Pop $3
    System::Call 'kernel32::WideCharToMultiByte(i 65001, i 0, w r1, i -1, p r3, i r2, p 0, p 0)'
    IntOp $2 $2 - 1
    System::Call 'kernel32::WriteFile(p r0, p r3, i r2, *i .r1, p 0)'
    System::Free $3
  ${EndIf}
  Pop $3
  Pop $2
  Pop $1
  Pop $0
FunctionEnd

; The step before failed ($Failure): Retry runs it again from RETRY; Cancel, the only answer
; under /S, gives the install up.
!macro KorvaneStopOnFailure RETRY
  ${If} $Failure != ""
    StrCpy $Failure "$Failure."
    ${If} $Advice != ""
      StrCpy $Failure "$Failure $Advice"
    ${EndIf}
    DetailPrint $Failure
    MessageBox MB_RETRYCANCEL|MB_ICONSTOP "$Failure$\n$\nRetry once that is mended; or Cancel, and the install takes back what it placed." /SD IDCANCEL IDRETRY ${RETRY}
    Call KorvaneGiveUp
  ${EndIf}
!macroend

; A folder the install makes is noted in the uninstall key; only those are taken away, and only
; once empty, so a folder that holds other plug-ins stays.
!macro KorvaneMakeFolder DIR INDEX
  StrCpy $Made${INDEX} 0
  korvane_folder_${INDEX}:
  StrCpy $Failure ""
  ${IfNot} ${FileExists} "${DIR}\*.*"
    ${If} ${FileExists} "${DIR}"
      StrCpy $Failure "Cannot make the folder ${DIR}: a file of that name is in the way"
      StrCpy $Advice "Move that file elsewhere."
    ${Else}
      StrCpy $1 "${DIR}"
      System::Call 'kernel32::CreateDirectoryW(w r1, p 0) i.r0 ?e'
      Pop $Code
      ${If} $0 = 0
        Call KorvaneWhy
        StrCpy $Failure "Cannot make the folder ${DIR}: $R0"
      ${Else}
        StrCpy $Made${INDEX} 1
      ${EndIf}
    ${EndIf}
  ${EndIf}
  !insertmacro KorvaneStopOnFailure korvane_folder_${INDEX}
!macroend
!macro KorvaneTakeBackFolder DIR INDEX
  ${If} $Made${INDEX} == 1
    RMDir "${DIR}"
    StrCpy $Made${INDEX} 0
  ${EndIf}
!macroend
!macro KorvaneNoteFolder INDEX
  ${If} $Made${INDEX} == 1
    WriteRegDWORD HKLM "${UNINSTALL_KEY}" "MadeFolder${INDEX}" 1
  ${EndIf}
!macroend
!macro KorvaneRemoveFolder DIR INDEX
  ReadRegDWORD $0 HKLM "${UNINSTALL_KEY}" "MadeFolder${INDEX}"
  ${If} $0 == 1
    RMDir "${DIR}"
  ${EndIf}
!macroend

; Clears the way for the file PATH and sees that it can be written, leaving it empty (PLACED).
; An earlier file there is moved aside (OLD): Windows lets a module a host has loaded be renamed,
; not overwritten. It is put back should the install fail, and removed once it succeeds.
!macro KorvaneClearWay PATH OLD PLACED
  ${If} ${PLACED} == 1
    Delete "${PATH}"  ; what the last try left
    StrCpy ${PLACED} 0
  ${EndIf}
  StrCpy $1 "${PATH}"
  ${If} ${FileExists} "${PATH}\*.*"
    StrCpy $Failure "Cannot write ${PATH}: a folder of that name is in the way"
    StrCpy $Advice "Move that folder elsewhere."
  ${ElseIf} ${FileExists} "${PATH}"
  ${AndIf} ${OLD} == ""
    System::Call 'kernel32::GetTickCount() i.r2'
    StrCpy $2 "${PATH}.$2.old"
    System::Call 'kernel32::MoveFileExW(w r1, w r2, i 0) i.r0 ?e'
    Pop $Code
    ${If} $0 = 0
      Call KorvaneWhy
      StrCpy $Failure "Cannot replace ${PATH}: $R0"
    ${Else}
      StrCpy ${OLD} $2
    ${EndIf}
  ${EndIf}
  ${If} $Failure == ""
    ; Made new, shared: only the folder itself can refuse.
    System::Call 'kernel32::CreateFileW(w r1, i 0x40000000, i 7, p 0, i 1, i 0x80, p 0) p.r0 ?e'
    Pop $Code
    ${If} $0 P= -1
      Call KorvaneWhy
      StrCpy $Failure "Cannot write ${PATH}: $R0"
    ${Else}
      System::Call 'kernel32::CloseHandle(p r0)'
      StrCpy ${PLACED} 1
    ${EndIf}
  ${EndIf}
!macroend

; Places DIR\NAME by WRITE, a command that sets the error flag when it fails, with Retry.
!macro KorvanePlaceFile DIR NAME INDEX WRITE
  korvane_file_${INDEX}:
  StrCpy $Failure ""
  !insertmacro KorvaneClearWay "${DIR}\${NAME}" $Old${INDEX} $Placed${INDEX}
  ${If} $Failure == ""
    ClearErrors
    SetOutPath "${DIR}"
    ${WRITE}
    ${If} ${Errors}
      StrCpy $Failure "Cannot write ${DIR}\${NAME}"
      StrCpy $Advice "See that the disk has room."
    ${EndIf}
  ${EndIf}
  !insertmacro KorvaneStopOnFailure korvane_file_${INDEX}
!macroend
!macro KorvaneInstallFile DIR NAME SOURCE INDEX
  !insertmacro KorvanePlaceFile "${DIR}" "${NAME}" ${INDEX} `File "/oname=${NAME}" "${SOURCE}"`
!macroend
; Puts back what was there before.
!macro KorvaneTakeBackFile PATH OLD PLACED
  ${If} ${PLACED} == 1
    Delete "${PATH}"
    StrCpy ${PLACED} 0
  ${EndIf}
  ${If} ${OLD} != ""
    StrCpy $1 ${OLD}
    StrCpy $2 "${PATH}"
    System::Call 'kernel32::MoveFileExW(w r1, w r2, i 1) i.r0'
    StrCpy ${OLD} ""
  ${EndIf}
!macroend
; A host that still has the earlier file loaded keeps it until Windows restarts.
!macro KorvaneKeepFile OLD PLACED
  ${If} ${OLD} != ""
    Delete /REBOOTOK ${OLD}
    StrCpy ${OLD} ""
  ${EndIf}
  StrCpy ${PLACED} 0
!macroend
!macro KorvaneRemoveFile DIR NAME
  Delete /REBOOTOK "${DIR}\${NAME}"
!macroend

!include "${FILES}"

; Everything this run placed and made, taken back, newest first; the list of programs as it was.
Function KorvaneTakeBack
  !insertmacro KorvaneTakeBackFile "$INSTDIR\Uninstall.exe" $OldUninstaller $PlacedUninstaller
  !insertmacro KorvaneTakeBackFiles
  !insertmacro KorvaneTakeBackFolders
  ${If} $Listed != 1
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${EndIf}
FunctionEnd

Function KorvaneGiveUp
  Call KorvaneTakeBack
  StrCpy $R1 $Failure
  Call KorvaneTell
  StrCpy $R1 "Tolva ${VERSION} is not installed; what was there before is as it was."
  Call KorvaneTell
  DetailPrint $R1
  SetErrorLevel 2
  Abort
FunctionEnd

Function .onInit
  SetShellVarContext all
  ; The plug-ins import Direct3D 12 and DXGI.
  ${IfNot} ${AtLeastWin10}
    StrCpy $R1 "Tolva ${VERSION} needs Windows 10 or later; nothing was installed."
    Call KorvaneTell
    MessageBox MB_OK|MB_ICONSTOP $R1 /SD IDOK
    SetErrorLevel 2
    Abort
  ${EndIf}
FunctionEnd

; Also when NSIS itself could not write a file and the user cancelled. After KorvaneGiveUp it
; finds nothing left to take back.
Function .onInstFailed
  Call KorvaneTakeBack
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Tolva"
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "UninstallString"
  ${If} $0 != ""
    StrCpy $Listed 1
  ${EndIf}
  !insertmacro KorvaneMakeFolders
  !insertmacro KorvaneInstallFiles

  !insertmacro KorvanePlaceFile "$INSTDIR" "Uninstall.exe" Uninstaller `WriteUninstaller "$INSTDIR\Uninstall.exe"`

  korvane_register:
  StrCpy $Failure ""
  ClearErrors
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayName" "Tolva"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "Publisher" "Korvane"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\Uninstall.exe,0"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKLM "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\Uninstall.exe"'
  WriteRegStr HKLM "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\Uninstall.exe" /S'
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "NoRepair" 1
  ; In KB: what the files of this section take.
  SectionGetSize 0 $0
  WriteRegDWORD HKLM "${UNINSTALL_KEY}" "EstimatedSize" $0
  !insertmacro KorvaneNoteFolders
  ${If} ${Errors}
    StrCpy $Failure "Cannot enter Tolva in the list of programs (HKLM\${UNINSTALL_KEY})"
    StrCpy $Advice ""
  ${EndIf}
  !insertmacro KorvaneStopOnFailure korvane_register

  !insertmacro KorvaneKeepFile $OldUninstaller $PlacedUninstaller
  !insertmacro KorvaneKeepFiles
  ${If} ${RebootFlag}
    StrCpy $R1 "Tolva ${VERSION} is installed. A host still has the earlier Tolva loaded and plays it until the host restarts; a restart of Windows removes the earlier files."
    Call KorvaneTell
    DetailPrint $R1
    MessageBox MB_OK|MB_ICONINFORMATION $R1 /SD IDOK
    SetErrorLevel ${ERROR_SUCCESS_REBOOT_REQUIRED}
  ${EndIf}
SectionEnd

Section "Uninstall"
  !insertmacro KorvaneRemoveFiles
  Delete "$INSTDIR\Uninstall.exe"
  !insertmacro KorvaneRemoveFolders
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${If} ${RebootFlag}
    StrCpy $R1 "A host still has Tolva loaded: a restart of Windows removes the rest of it."
    DetailPrint $R1
    MessageBox MB_OK|MB_ICONINFORMATION $R1 /SD IDOK
    SetErrorLevel ${ERROR_SUCCESS_REBOOT_REQUIRED}
  ${EndIf}
SectionEnd
