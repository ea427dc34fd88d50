// webview2-runtime-setup.exe: the setup program's runtime step. Downloads Microsoft's WebView2
// Runtime bootstrapper, runs it silently only once its Authenticode signature checks out as
// Microsoft's, and tells the setup program by its exit status how that went:
//
//   webview2-runtime-setup.exe URL FOLDER
//
// The bootstrapper is saved in FOLDER (the setup program's private temporary folder). From the
// check until the bootstrapper has been started the file stays open without write or delete
// sharing, so what runs is what was checked.
#include <windows.h>

#include <softpub.h>
#include <urlmon.h>
#include <wincrypt.h>
#include <wintrust.h>

#include <string>

namespace {

// The setup program turns these into its messages (windows/installer/quillmar.nsi).
enum Status : int {
  Installed = 0,
  Usage = 1,
  DownloadFailed = 2,
  NotSignedByMicrosoft = 3,
  CouldNotStart = 4,
  BootstrapperFailed = 5,
};

constexpr const wchar_t* BOOTSTRAPPER_NAME = L"MicrosoftEdgeWebview2Setup.exe";
constexpr const wchar_t* SIGNER = L"Microsoft Corporation";

class Handle {
 public:
  explicit Handle(HANDLE handle) : handle_(handle) {}
  ~Handle() {
    if (valid()) CloseHandle(handle_);
  }
  Handle(const Handle&) = delete;
  Handle& operator=(const Handle&) = delete;
  bool valid() const { return handle_ != nullptr && handle_ != INVALID_HANDLE_VALUE; }
  HANDLE get() const { return handle_; }

 private:
  HANDLE handle_;
};

// One WinVerifyTrust verification, whose state (the signer's chain) lives until it is closed.
class TrustVerification {
 public:
  TrustVerification(const std::wstring& path, HANDLE file) {
    file_.cbStruct = sizeof(file_);
    file_.pcwszFilePath = path.c_str();
    file_.hFile = file;
    data_.cbStruct = sizeof(data_);
    data_.dwUIChoice = WTD_UI_NONE;
    data_.fdwRevocationChecks = WTD_REVOKE_NONE;
    data_.dwUnionChoice = WTD_CHOICE_FILE;
    data_.pFile = &file_;
    data_.dwStateAction = WTD_STATEACTION_VERIFY;
    status_ = WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  ~TrustVerification() {
    data_.dwStateAction = WTD_STATEACTION_CLOSE;
    WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action_, &data_);
  }
  TrustVerification(const TrustVerification&) = delete;
  TrustVerification& operator=(const TrustVerification&) = delete;

  bool trusted() const { return status_ == ERROR_SUCCESS; }

  // The certificate that signed the file, once the signature is trusted.
  PCCERT_CONTEXT signer() const {
    CRYPT_PROVIDER_DATA* provider = WTHelperProvDataFromStateData(data_.hWVTStateData);
    if (provider == nullptr) return nullptr;
    CRYPT_PROVIDER_SGNR* signer = WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
    if (signer == nullptr || signer->csCertChain == 0 || signer->pasCertChain == nullptr) return nullptr;
    return signer->pasCertChain[0].pCert;
  }

 private:
  GUID action_ = WINTRUST_ACTION_GENERIC_VERIFY_V2;
  WINTRUST_FILE_INFO file_{};
  WINTRUST_DATA data_{};
  LONG status_ = TRUST_E_NOSIGNATURE;
};

std::wstring subject_attribute(PCCERT_CONTEXT certificate, const char* oid) {
  wchar_t text[256] = {};
  CertGetNameStringW(certificate, CERT_NAME_ATTR_TYPE, 0, const_cast<char*>(oid), text, ARRAYSIZE(text));
  return text;
}

// A trusted Authenticode signature whose signer is Microsoft: the subject's common name and
// organization, which the issuing authority vouches for, are both Microsoft's.
bool signed_by_microsoft(const std::wstring& path, HANDLE file) {
  TrustVerification verification(path, file);
  if (!verification.trusted()) return false;
  PCCERT_CONTEXT signer = verification.signer();
  return signer != nullptr && subject_attribute(signer, szOID_COMMON_NAME) == SIGNER &&
         subject_attribute(signer, szOID_ORGANIZATION_NAME) == SIGNER;
}

int run_checked(const std::wstring& path) {
  // Held until the bootstrapper has started: no one can replace the checked file meanwhile.
  Handle file(CreateFileW(path.c_str(), GENERIC_READ, FILE_SHARE_READ, nullptr, OPEN_EXISTING,
                          FILE_ATTRIBUTE_NORMAL, nullptr));
  if (!file.valid() || !signed_by_microsoft(path, file.get())) return NotSignedByMicrosoft;

  std::wstring command = L"\"" + path + L"\" /silent /install";
  STARTUPINFOW startup{};
  startup.cb = sizeof(startup);
  PROCESS_INFORMATION process{};
  if (!CreateProcessW(path.c_str(), command.data(), nullptr, nullptr, FALSE, 0, nullptr, nullptr, &startup,
                      &process)) {
    return CouldNotStart;
  }
  Handle process_handle(process.hProcess);
  Handle thread_handle(process.hThread);
  WaitForSingleObject(process_handle.get(), INFINITE);
  DWORD code = 1;
  GetExitCodeProcess(process_handle.get(), &code);
  return code == 0 ? Installed : BootstrapperFailed;
}

}  // namespace

int WINAPI wWinMain(HINSTANCE, HINSTANCE, PWSTR, int) {
  int count = 0;
  wchar_t** args = CommandLineToArgvW(GetCommandLineW(), &count);
  if (args == nullptr || count != 3) return Usage;
  const std::wstring url = args[1];
  std::wstring path = args[2];
  LocalFree(args);
  if (!path.empty() && path.back() != L'\\') path += L'\\';
  path += BOOTSTRAPPER_NAME;

  // Nothing of an earlier attempt may stand in for this download.
  DeleteFileW(path.c_str());
  if (FAILED(URLDownloadToFileW(nullptr, url.c_str(), path.c_str(), 0, nullptr))) return DownloadFailed;
  return run_checked(path);
}
