; Quillmar's setup program: a per-user installation of the Windows run-time folder, with a
; Start-menu shortcut, an uninstaller registered for Apps & Features, and the WebView2 Runtime
; step. Built by the build tree's `windows-installer` target (windows/installer/CMakeLists.txt),
; which defines:
;   PRODUCT      the product name, "Quillmar"
;   IDENTIFIER   the product identifier, "com.qe.quillmar"
;   VERSION      the product version, "2.0.0"
;   STAGE_DIR    the run-time folder: quillmar.exe, WebView2Loader.dll, lan-server.exe, _up_\
;   RUNTIME_SETUP webview2-runtime-setup.exe (webview2_runtime_setup.cpp)
;   ICON         icons/icon.ico
;   SIDE_PICTURE the finish page's picture (164 x 314 px), made from icons/ at build time
;   HEADER_PICTURE the other pages' header picture at 96 dpi (150 x 57 px), made the same way
;   HEADER_PICTURES header-pictures.nsh: the header pictures of every height the header can
;                have, and the macro HEADER_PICTURE_THAT_FITS that picks one
;   OUTFILE      the setup program to write
;
; Silent installation (/S) ends with status 0 when Quillmar is installed and the WebView2 Runtime
; is there, and with RUNTIME_MISSING_STATUS when Quillmar is installed but the runtime could not
; be installed; Quillmar then shows its missing-runtime dialog until the runtime is installed.

Unicode true
Target amd64-unicode
RequestExecutionLevel user
SetCompressor /SOLID lzma

!include MUI2.nsh
!include LogicLib.nsh
!include FileFunc.nsh

!define UNINSTALL_KEY "Software\Microsoft\Windows\CurrentVersion\Uninstall\${IDENTIFIER}"
; The WebView2 Runtime's registration, as Microsoft documents it: a "pv" value other than empty
; or 0.0.0.0 under the machine-wide (32-bit view) or the per-user client key.
!define WEBVIEW2_CLIENT "Microsoft\EdgeUpdate\Clients\{F3017226-FE2A-4295-8BDF-00C3A9A7E4C5}"
; Microsoft's permanent link to the Evergreen bootstrapper.
!define WEBVIEW2_BOOTSTRAPPER_URL "https://go.microsoft.com/fwlink/p/?LinkId=2124703"
!define WEBVIEW2_DOWNLOAD_PAGE "https://developer.microsoft.com/en-us/microsoft-edge/webview2/"
!define RUNTIME_MISSING_STATUS 3

Name "${PRODUCT}"
OutFile "${OUTFILE}"
InstallDir "$LOCALAPPDATA\Programs\${PRODUCT}"
InstallDirRegKey HKCU "${UNINSTALL_KEY}" "InstallLocation"
BrandingText "${PRODUCT} ${VERSION}"
ShowInstDetails show
ShowUninstDetails show

; The product has no rights notice, so the version block has no LegalCopyright.
!pragma warning disable 9100
VIProductVersion "${VERSION}.0"
VIFileVersion "${VERSION}.0"
VIAddVersionKey /LANG=1033 "ProductName" "${PRODUCT}"
VIAddVersionKey /LANG=1033 "ProductVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileVersion" "${VERSION}"
VIAddVersionKey /LANG=1033 "FileDescription" "${PRODUCT} Setup"
VIAddVersionKey /LANG=1033 "CompanyName" "qe"

; Without them the pages would show NSIS's own pictures.
!ifndef SIDE_PICTURE | HEADER_PICTURE | HEADER_PICTURES
  !error "SIDE_PICTURE, HEADER_PICTURE and HEADER_PICTURES name the pages' pictures"
!endif
!include "${HEADER_PICTURES}"

!define MUI_ICON "${ICON}"
!define MUI_UNICON "${ICON}"
!define MUI_WELCOMEFINISHPAGE_BITMAP "${SIDE_PICTURE}"
; At the header's right, where Windows' own wizards have theirs; the uninstaller's pages show it too.
; The Modern UI stretches its picture to the header control, whose size follows the dialog font
; and the display's dpi; the window's start (ShowHeaderPicture) puts the picture that fits in its
; place, as it is.
!define MUI_HEADERIMAGE
!define MUI_HEADERIMAGE_RIGHT
!define MUI_HEADERIMAGE_BITMAP "${HEADER_PICTURE}"
!define MUI_CUSTOMFUNCTION_GUIINIT ShowHeaderPicture
!define MUI_CUSTOMFUNCTION_UNGUIINIT un.ShowHeaderPicture
!define MUI_ABORTWARNING
!define MUI_FINISHPAGE_RUN "$INSTDIR\quillmar.exe"
!insertmacro MUI_PAGE_DIRECTORY
!insertmacro MUI_PAGE_INSTFILES
!insertmacro MUI_PAGE_FINISH
!insertmacro MUI_UNPAGE_CONFIRM
!insertmacro MUI_UNPAGE_INSTFILES
!insertmacro MUI_LANGUAGE "English"

; The header picture that fits the header control (1046 of the Modern UI's window) as it is, in
; place of the one the Modern UI stretched to it, at the control's right and in the middle of its
; height; the header's white shows around it. The control still has its own size here: the Modern UI
; made its picture that size. When no picture fits, the stretched one stays.
!macro SHOW_HEADER_PICTURE UN
  Function ${UN}ShowHeaderPicture
    System::Store "S"
    GetDlgItem $0 $HWNDPARENT 1046
    System::Call 'user32::GetWindowRect(p$0, @r1)'
    System::Call 'user32::MapWindowPoints(p0, p$HWNDPARENT, pr1, i2)'
    System::Call '*$1(i.r5, i.r6, i.r7, i.r8)'
    IntOp $3 $7 - $5
    IntOp $4 $8 - $6
    StrCpy $R1 0
    StrCpy $R2 0
    InitPluginsDir
    !insertmacro HEADER_PICTURE_THAT_FITS $3 $4 $R1 $R2
    ${If} $R1 > 0
      System::Call 'user32::LoadImage(p0, t"$PLUGINSDIR\header-picture.bmp", i${IMAGE_BITMAP}, i0, i0, i${LR_LOADFROMFILE})p.r2'
      ${If} $2 P<> 0
        SendMessage $0 ${STM_SETIMAGE} ${IMAGE_BITMAP} $2 $1
        System::Call 'gdi32::DeleteObject(p$1)'
        IntOp $5 $7 - $R1
        IntOp $R3 $4 - $R2
        IntOp $R3 $R3 / 2
        IntOp $6 $6 + $R3
        ; SWP_NOZORDER | SWP_NOACTIVATE
        System::Call 'user32::SetWindowPos(p$0, p0, i$5, i$6, i$R1, i$R2, i0x14)'
      ${EndIf}
    ${EndIf}
    System::Store "L"
  FunctionEnd
!macroend
!insertmacro SHOW_HEADER_PICTURE ""
!insertmacro SHOW_HEADER_PICTURE "un."

; Pushes the installed runtime's version, or "" when none is registered.
Function WebView2RuntimeVersion
  ReadRegStr $0 HKLM "SOFTWARE\WOW6432Node\${WEBVIEW2_CLIENT}" "pv"
  ${If} $0 == "0.0.0.0"
    StrCpy $0 ""
  ${EndIf}
  ${If} $0 == ""
    ReadRegStr $0 HKCU "Software\${WEBVIEW2_CLIENT}" "pv"
    ${If} $0 == "0.0.0.0"
      StrCpy $0 ""
    ${EndIf}
  ${EndIf}
  Push $0
FunctionEnd

; The runtime step. When it fails the user chooses: finish the installation without the runtime
; (the default, and what a silent installation does) or cancel it before anything is installed.
Function EnsureWebView2Runtime
  Call WebView2RuntimeVersion
  Pop $0
  ${If} $0 != ""
    DetailPrint "The Microsoft Edge WebView2 Runtime $0 is installed: nothing to download."
    Return
  ${EndIf}

  DetailPrint "Downloading the Microsoft Edge WebView2 Runtime from Microsoft..."
  ; The helper's own extraction and start are no news to the user.
  SetDetailsPrint none
  InitPluginsDir
  File "/oname=$PLUGINSDIR\webview2-runtime-setup.exe" "${RUNTIME_SETUP}"
  ClearErrors
  ExecWait '"$PLUGINSDIR\webview2-runtime-setup.exe" "${WEBVIEW2_BOOTSTRAPPER_URL}" "$PLUGINSDIR"' $0
  SetDetailsPrint both
  ${If} ${Errors}
    StrCpy $0 4
  ${EndIf}
  ${Switch} $0
    ${Case} 0
      DetailPrint "The Microsoft Edge WebView2 Runtime is installed."
      Return
    ${Case} 2
      StrCpy $1 "The Microsoft Edge WebView2 Runtime could not be downloaded: there is no connection to Microsoft's download server."
      ${Break}
    ${Case} 3
      StrCpy $1 "The downloaded installer of the Microsoft Edge WebView2 Runtime is not signed by Microsoft, so it was not run."
      ${Break}
    ${Case} 5
      StrCpy $1 "The installer of the Microsoft Edge WebView2 Runtime failed."
      ${Break}
    ${Default}
      StrCpy $1 "The installer of the Microsoft Edge WebView2 Runtime could not be started."
      ${Break}
  ${EndSwitch}
  DetailPrint "$1"

  MessageBox MB_YESNO|MB_ICONEXCLAMATION "$1$\n$\n${PRODUCT} needs this runtime to show its window. \
You can finish the installation now and install the runtime later from ${WEBVIEW2_DOWNLOAD_PAGE}, \
or cancel the installation.$\n$\nFinish the installation without the runtime?" /SD IDYES IDYES finish
  Abort "Installation cancelled: the Microsoft Edge WebView2 Runtime is not installed."
finish:
  DetailPrint "${PRODUCT} is installed without the Microsoft Edge WebView2 Runtime."
  SetErrorLevel ${RUNTIME_MISSING_STATUS}
FunctionEnd

Section "-WebView2 Runtime"
  Call EnsureWebView2Runtime
SectionEnd

Section "-${PRODUCT}"
  SetOutPath "$INSTDIR"
  File "${STAGE_DIR}/quillmar.exe"
  File "${STAGE_DIR}/WebView2Loader.dll"
  File "${STAGE_DIR}/lan-server.exe"
  File /r "${STAGE_DIR}/_up_"
  WriteUninstaller "$INSTDIR\uninstall.exe"

  CreateShortcut "$SMPROGRAMS\${PRODUCT}.lnk" "$INSTDIR\quillmar.exe" "" "$INSTDIR\quillmar.exe" 0

  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayName" "${PRODUCT}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayVersion" "${VERSION}"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "DisplayIcon" "$INSTDIR\quillmar.exe,0"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "InstallLocation" "$INSTDIR"
  WriteRegStr HKCU "${UNINSTALL_KEY}" "UninstallString" '"$INSTDIR\uninstall.exe"'
  WriteRegStr HKCU "${UNINSTALL_KEY}" "QuietUninstallString" '"$INSTDIR\uninstall.exe" /S'
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoModify" 1
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "NoRepair" 1
  ${GetSize} "$INSTDIR" "/S=0K" $0 $1 $2
  WriteRegDWORD HKCU "${UNINSTALL_KEY}" "EstimatedSize" $0
SectionEnd

; Removes what the setup program installed, and the web view's data, which the runtime keeps
; beside quillmar.exe where it can write there; the log folder under %LOCALAPPDATA% stays.
Section "Uninstall"
  Delete "$SMPROGRAMS\${PRODUCT}.lnk"
  Delete "$INSTDIR\quillmar.exe"
  Delete "$INSTDIR\WebView2Loader.dll"
  Delete "$INSTDIR\lan-server.exe"
  RMDir /r "$INSTDIR\_up_"
  RMDir /r "$INSTDIR\quillmar.exe.WebView2"
  Delete "$INSTDIR\uninstall.exe"
  RMDir "$INSTDIR"
  DeleteRegKey HKCU "${UNINSTALL_KEY}"
SectionEnd
