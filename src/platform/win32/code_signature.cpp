// Code signature facility: wintrust's WinVerifyTrust with the generic Authenticode policy, and the
// leaf signer's name from its provider data through crypt32. Both DLLs are delay-loaded (they are
// not among the system's known DLLs), so neither is taken from beside the program.
#include <cstdio>
#include <string>

#include "platform/platform.h"
#include "platform/win32/strings.h"
#include "platform/win32/win32.h"

// After <windows.h>: these headers use its types.
#include <softpub.h>
#include <wincrypt.h>
#include <wintrust.h>

namespace wd::platform {
namespace {

/// The answers that mean "no signature here": none at all, or a file kind that cannot carry one.
/// WinVerifyTrust gives TRUST_E_NOSIGNATURE also when it could not open the file or could not
/// make sense of a signature that is there; which it was is in the thread's last error, and only
/// these values of it mean unsigned.
bool MeansUnsigned(LONG code) {
  switch (static_cast<HRESULT>(code)) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
    case TRUST_E_PROVIDER_UNKNOWN:
      return true;
    default:
      return false;
  }
}

/// A plain Win32 error (a small number or one wrapped as an HRESULT of the Win32 facility) means
/// the file itself could not be opened or read: no verdict.
bool MeansUnreadable(LONG code) {
  const auto value = static_cast<std::uint32_t>(code);
  return value < 0x10000 || (value & 0xFFFF0000u) == 0x80070000u;
}

std::string Hex(LONG code) {
  char text[16];
  std::snprintf(text, sizeof text, "0x%08lX", static_cast<unsigned long>(static_cast<std::uint32_t>(code)));
  return text;
}

/// The verdicts an operator meets most, in words; the rest by their code.
std::string Describe(LONG code) {
  switch (static_cast<HRESULT>(code)) {
    case TRUST_E_BAD_DIGEST:
      return "the file's digest does not match its signature (" + Hex(code) + ")";
    case CERT_E_UNTRUSTEDROOT:
      return "the signer's chain ends in an untrusted root (" + Hex(code) + ")";
    case CERT_E_CHAINING:
      return "the signer's chain cannot be built (" + Hex(code) + ")";
    case CERT_E_EXPIRED:
      return "the signer's certificate has expired (" + Hex(code) + ")";
    case TRUST_E_EXPLICIT_DISTRUST:
      return "the signer is explicitly distrusted (" + Hex(code) + ")";
    case CRYPT_E_SECURITY_SETTINGS:
      return "the signature is refused by the system's security settings (" + Hex(code) + ")";
    default:
      return "WinVerifyTrust failed with " + Hex(code);
  }
}

/// The leaf certificate from the verification's state, or none.
PCCERT_CONTEXT LeafCertificate(HANDLE state) {
  CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(state);
  if (provider == nullptr) return nullptr;
  CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (signer == nullptr) return nullptr;
  CRYPT_PROVIDER_CERT* leaf = ::WTHelperGetProvCertFromChain(signer, 0);
  return leaf == nullptr ? nullptr : leaf->pCert;
}

/// The certificate's simple display name (what people read).
std::string SimpleName(PCCERT_CONTEXT cert) {
  const DWORD size = ::CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (size <= 1) return {};
  std::wstring name(size, L'\0');
  const DWORD got = ::CertGetNameStringW(cert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
  name.resize(got > 0 ? got - 1 : 0);
  return win32::Narrow(name);
}

/// The certificate's whole subject in the X.500 form, most specific RDN first, as Windows shows
/// a certificate's subject ("CN=..., O=..., C=...").
std::string FullSubject(PCCERT_CONTEXT cert) {
  constexpr DWORD kForm = CERT_X500_NAME_STR | CERT_NAME_STR_REVERSE_FLAG;
  CERT_NAME_BLOB* subject = &cert->pCertInfo->Subject;
  const DWORD size = ::CertNameToStrW(X509_ASN_ENCODING, subject, kForm, nullptr, 0);
  if (size <= 1) return {};
  std::wstring name(size, L'\0');
  const DWORD got = ::CertNameToStrW(X509_ASN_ENCODING, subject, kForm, name.data(), size);
  name.resize(got > 0 ? got - 1 : 0);
  return win32::Narrow(name);
}

class WinTrustSignatures final : public CodeSignatures {
 public:
  Result<CodeSignature> Read(std::string_view path) override { return Verify(path, nullptr); }
  Result<CodeSignature> Read(const OpenedFile& file) override {
    return Verify(file.Path(), reinterpret_cast<HANDLE>(file.Native()));
  }

 private:
  /// Verifies the file at `path`, or, with a handle, the file open through it: the provider then
  /// reads the handle instead of opening the path (the path only names it).
  static Result<CodeSignature> Verify(std::string_view path, HANDLE handle) {
    const std::wstring wide = win32::Widen(path);
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = wide.c_str();
    file.hFile = handle;
    WINTRUST_DATA data{};
    data.cbStruct = sizeof data;
    data.dwUIChoice = WTD_UI_NONE;
    data.fdwRevocationChecks = WTD_REVOKE_NONE;
    data.dwUnionChoice = WTD_CHOICE_FILE;
    data.pFile = &file;
    data.dwStateAction = WTD_STATEACTION_VERIFY;
    // No revocation check and nothing fetched from the network: endpoints may be offline.
    data.dwProvFlags = WTD_REVOCATION_CHECK_NONE | WTD_CACHE_ONLY_URL_RETRIEVAL;
    GUID action = WINTRUST_ACTION_GENERIC_VERIFY_V2;
    // INVALID_HANDLE_VALUE: no interactive user, never a dialog.
    const LONG verdict = ::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);
    // Read at once: it says why there was "no signature" (see MeansUnsigned).
    const auto lastError = static_cast<LONG>(::GetLastError());
    CodeSignature signature;
    if (verdict == ERROR_SUCCESS || !MeansUnsigned(verdict)) {
      if (PCCERT_CONTEXT leaf = LeafCertificate(data.hWVTStateData); leaf != nullptr) {
        signature.signer = SimpleName(leaf);
        signature.subject = FullSubject(leaf);
      }
    }
    // The state is closed on every way out, whatever the verdict.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    (void)::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (verdict == ERROR_SUCCESS) {
      if (signature.subject.empty()) {
        return Fail("the signature of " + std::string(path) + " verifies but names no signer");
      }
      signature.state = CodeSignature::State::kValid;
      return signature;
    }
    if (static_cast<HRESULT>(verdict) == TRUST_E_NOSIGNATURE) {
      if (MeansUnsigned(lastError)) return CodeSignature{};
      // The file could not be opened or read: no verdict at all.
      if (MeansUnreadable(lastError)) {
        return Fail(win32::SystemError("read the signature of " + std::string(path),
                                       static_cast<DWORD>(lastError) & 0xFFFFu));
      }
      // A signature is there but cannot be made sense of: it does not verify.
      signature.state = CodeSignature::State::kInvalid;
      signature.reason = "the signature is malformed (" + Hex(lastError) + ")";
      return signature;
    }
    if (MeansUnsigned(verdict)) return CodeSignature{};
    if (MeansUnreadable(verdict)) {
      const DWORD code = static_cast<DWORD>(verdict) & 0xFFFFu;
      return Fail(win32::SystemError("read the signature of " + std::string(path), code));
    }
    signature.state = CodeSignature::State::kInvalid;
    signature.reason = Describe(verdict);
    return signature;
  }
};

}  // namespace

CodeSignatures& NativeCodeSignatures() {
  static WinTrustSignatures signatures;
  return signatures;
}

}  // namespace wd::platform
