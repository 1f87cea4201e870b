; The Windows installer of Tolva: both plug-ins for every user of the machine, in the folders
; hosts search (Common Files\CLAP and Common Files\VST3), and an uninstaller in the system's list
; of programs that takes away exactly what the install put there. Run with /S it asks nothing.
;
; Every write is checked. When one fails the install says which file and why (in a dialog, and on
; the standard error a caller gave it), offers Retry, and otherwise takes back what it placed and
; the folders it made, registers nothing and ends with exit status 2. The uninstaller and the
; entry in the list of programs come only once every file is in place.
;
; NSIS's own File ends the install on a write that fails half-way (a full disk) and says only
; "error writing"; so each file is unpacked into the plug-ins folder and copied to its place by a
; call whose error the script reads.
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
Var Staged       ; where the file being placed is unpacked
Var Writing      ; what NSIS itself is writing: should it fail, NSIS stops the install
Var Left         ; what the take-back could not take back, each after ", "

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
!macro KorvaneTellFunction UN WHO
Function ${UN}KorvaneTell
  Push $0
  Push $1
  Push $2
  Push $3
  System::Call 'kernel32::GetStdHandle(i -12) p.r0'
  ${If} $0 P<> 0
  ${AndIf} $0 P<> -1
    StrCpy $1 "${WHO}: $R1$\r$\n"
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
!macroend
!insertmacro KorvaneTellFunction "" "Tolva-${VERSION}-setup"
!insertmacro KorvaneTellFunction "un." "Tolva-${VERSION}-uninstall"

; Removes every copy of DIR\NAME that a run moved aside (NAME.<number>.old: the one this run
; replaced, or one a run that was killed left); one a host still has loaded goes when Windows
; restarts. NAME is on top of DIR on the stack.
!macro KorvaneRemoveMovedAsideFunction UN
Function ${UN}KorvaneRemoveMovedAside
  Exch $1
  Exch
  Exch $0
  Push $2
  Push $3
  Push $4
  Push $5
  Push $6
  StrLen $4 "$1."
  FindFirst $2 $3 "$0\$1.*.old"
  ${DoWhile} $3 != ""
    ; Only the installer's own names: what sits between NAME. and .old is a number.
    StrCpy $5 $3 -4 $4
    IntOp $6 $5 + 0
    ${If} $5 != ""
    ${AndIf} $6 == $5
      Delete /REBOOTOK "$0\$3"
    ${EndIf}
    FindNext $2 $3
  ${Loop}
  FindClose $2
  Pop $6
  Pop $5
  Pop $4
  Pop $3
  Pop $2
  Pop $0
  Pop $1
FunctionEnd
!macroend
!insertmacro KorvaneRemoveMovedAsideFunction ""
!insertmacro KorvaneRemoveMovedAsideFunction "un."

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
    ${If} ${FileExists} "${DIR}\*.*"
      StrCpy $Left "$Left, ${DIR}"
    ${EndIf}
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
    ; What a host still has loaded goes at the restart, and so then does its folder. Only then:
    ; a folder that holds another plug-in must not ask for a restart of its own.
    ${If} ${FileExists} "${DIR}\*.*"
    ${AndIf} ${RebootFlag}
      RMDir /REBOOTOK "${DIR}"
    ${EndIf}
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

; Places DIR\NAME, with Retry. STAGE writes it to $Staged, once (a retry copies it again); a copy,
; not a move, puts it in its place, so that it has the folder's permissions, not the temporary
; folder's.
!macro KorvanePlaceFile DIR NAME INDEX STAGE
  korvane_file_${INDEX}:
  StrCpy $Failure ""
  !insertmacro KorvaneClearWay "${DIR}\${NAME}" $Old${INDEX} $Placed${INDEX}
  StrCpy $Staged "$PLUGINSDIR\${INDEX}-${NAME}"
  ${If} $Failure == ""
  ${AndIfNot} ${FileExists} $Staged
    StrCpy $Writing $Staged
    ClearErrors
    ${STAGE}
    ${If} ${Errors}
      StrCpy $Failure "Cannot write $Staged"
      StrCpy $Advice "See that the disk of the temporary folder has room."
    ${EndIf}
    StrCpy $Writing ""
  ${EndIf}
  ${If} $Failure == ""
    StrCpy $1 $Staged
    StrCpy $2 "${DIR}\${NAME}"
    System::Call 'kernel32::CopyFileW(w r1, w r2, i 0) i.r0 ?e'
    Pop $Code
    ${If} $0 = 0
      Call KorvaneWhy
      StrCpy $Failure "Cannot write ${DIR}\${NAME}: $R0"
    ${Else}
      Delete $Staged
    ${EndIf}
  ${EndIf}
  !insertmacro KorvaneStopOnFailure korvane_file_${INDEX}
!macroend
!macro KorvaneInstallFile DIR NAME SOURCE INDEX
  !insertmacro KorvanePlaceFile "${DIR}" "${NAME}" ${INDEX} `File "/oname=$Staged" "${SOURCE}"`
!macroend
; Puts back what was there before.
!macro KorvaneTakeBackFile PATH OLD PLACED
  ${If} ${PLACED} == 1
    Delete "${PATH}"
    StrCpy ${PLACED} 0
    ${If} ${OLD} == ""
    ${AndIf} ${FileExists} "${PATH}"
      StrCpy $Left "$Left, ${PATH}"
    ${EndIf}
  ${EndIf}
  ${If} ${OLD} != ""
    StrCpy $1 ${OLD}
    StrCpy $2 "${PATH}"
    System::Call 'kernel32::MoveFileExW(w r1, w r2, i 1) i.r0'
    ${If} $0 = 0
      StrCpy $Left "$Left, ${PATH} (the earlier one is ${OLD})"
    ${EndIf}
    StrCpy ${OLD} ""
  ${EndIf}
!macroend
; Once installed, the earlier file goes, and what earlier runs moved aside; one a host still has
; loaded stays until Windows restarts.
!macro KorvaneKeepFile DIR NAME OLD PLACED
  Push "${DIR}"
  Push "${NAME}"
  Call KorvaneRemoveMovedAside
  StrCpy ${OLD} ""
  StrCpy ${PLACED} 0
!macroend
!macro KorvaneRemoveFile DIR NAME
  Delete /REBOOTOK "${DIR}\${NAME}"
  Push "${DIR}"
  Push "${NAME}"
  Call un.KorvaneRemoveMovedAside
!macroend

!include "${FILES}"

; Everything this run placed and made, taken back, newest first; the list of programs as it was.
; What stays is in $Left.
Function KorvaneTakeBack
  StrCpy $Left ""
  ; Windows removes no folder that is a process's current directory.
  SetOutPath $TEMP
  !insertmacro KorvaneTakeBackFile "$INSTDIR\Uninstall.exe" $OldUninstaller $PlacedUninstaller
  !insertmacro KorvaneTakeBackFiles
  !insertmacro KorvaneTakeBackFolders
  ${If} $Listed != 1
    DeleteRegKey HKLM "${UNINSTALL_KEY}"
    EnumRegValue $0 HKLM "${UNINSTALL_KEY}" 0
    ${If} $0 != ""
      StrCpy $Left "$Left, HKLM\${UNINSTALL_KEY}"
    ${EndIf}
  ${EndIf}
FunctionEnd

; Says why ($Failure), takes back, and says what is as it was only once the take-back found it so.
Function KorvaneTakeBackAndTell
  Call KorvaneTakeBack
  StrCpy $R1 $Failure
  Call KorvaneTell
  ${If} $Left == ""
    StrCpy $R1 "Tolva ${VERSION} is not installed; what was there before is as it was."
  ${Else}
    StrCpy $Left $Left "" 2
    StrCpy $R1 "Tolva ${VERSION} is not installed, and this could not be taken back: $Left."
  ${EndIf}
  Call KorvaneTell
  DetailPrint $R1
  ${If} $Left != ""
    MessageBox MB_OK|MB_ICONEXCLAMATION $R1 /SD IDOK
  ${EndIf}
  SetErrorLevel 2
FunctionEnd

Function KorvaneGiveUp
  Call KorvaneTakeBackAndTell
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

; Also when NSIS itself could not write a file ($Writing). After KorvaneGiveUp it finds nothing
; left to take back.
Function .onInstFailed
  ${If} $Writing != ""
    StrCpy $Failure "Cannot write $Writing. See that the disk of the temporary folder has room."
    StrCpy $Writing ""
    Call KorvaneTakeBackAndTell
  ${Else}
    Call KorvaneTakeBack
  ${EndIf}
FunctionEnd

Function un.onInit
  SetShellVarContext all
FunctionEnd

Section "Tolva"
  InitPluginsDir
  ReadRegStr $0 HKLM "${UNINSTALL_KEY}" "UninstallString"
  ${If} $0 != ""
    StrCpy $Listed 1
  ${EndIf}
  !insertmacro KorvaneMakeFolders
  !insertmacro KorvaneInstallFiles

  !insertmacro KorvanePlaceFile "$INSTDIR" "Uninstall.exe" Uninstaller `WriteUninstaller $Staged`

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

  !insertmacro KorvaneKeepFile "$INSTDIR" "Uninstall.exe" $OldUninstaller $PlacedUninstaller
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
  ; The caller's current directory may be the install folder, which then could not go.
  SetOutPath $TEMP
  !insertmacro KorvaneRemoveFiles
  Delete "$INSTDIR\Uninstall.exe"
  Push "$INSTDIR"
  Push "Uninstall.exe"
  Call un.KorvaneRemoveMovedAside
  !insertmacro KorvaneRemoveFolders
  DeleteRegKey HKLM "${UNINSTALL_KEY}"
  ${If} ${RebootFlag}
    StrCpy $R1 "A host still has Tolva loaded: a restart of Windows removes the rest of it."
    Call un.KorvaneTell
    DetailPrint $R1
    MessageBox MB_OK|MB_ICONINFORMATION $R1 /SD IDOK
    SetErrorLevel ${ERROR_SUCCESS_REBOOT_REQUIRED}
  ${EndIf}
SectionEnd
