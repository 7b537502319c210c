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

/// The WinVerifyTrust answers that mean "nothing to verify": no signature, or a file kind that
/// cannot carry one (a truncated or non-PE file).
bool MeansUnsigned(LONG code) {
  switch (static_cast<HRESULT>(code)) {
    case TRUST_E_NOSIGNATURE:
    case TRUST_E_SUBJECT_FORM_UNKNOWN:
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

/// The leaf signer's simple display name from the verification's state, or empty.
std::string LeafSigner(HANDLE state) {
  CRYPT_PROVIDER_DATA* provider = ::WTHelperProvDataFromStateData(state);
  if (provider == nullptr) return {};
  CRYPT_PROVIDER_SGNR* signer = ::WTHelperGetProvSignerFromChain(provider, 0, FALSE, 0);
  if (signer == nullptr) return {};
  CRYPT_PROVIDER_CERT* leaf = ::WTHelperGetProvCertFromChain(signer, 0);
  if (leaf == nullptr || leaf->pCert == nullptr) return {};
  const DWORD size = ::CertGetNameStringW(leaf->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, nullptr, 0);
  if (size <= 1) return {};
  std::wstring name(size, L'\0');
  const DWORD got = ::CertGetNameStringW(leaf->pCert, CERT_NAME_SIMPLE_DISPLAY_TYPE, 0, nullptr, name.data(), size);
  name.resize(got > 0 ? got - 1 : 0);
  return win32::Narrow(name);
}

class WinTrustSignatures final : public CodeSignatures {
 public:
  Result<CodeSignature> Read(std::string_view path) override {
    const std::wstring wide = win32::Widen(path);
    WINTRUST_FILE_INFO file{};
    file.cbStruct = sizeof file;
    file.pcwszFilePath = wide.c_str();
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
    CodeSignature signature;
    if (verdict == ERROR_SUCCESS || !MeansUnsigned(verdict)) signature.signer = LeafSigner(data.hWVTStateData);
    // The state is closed on every way out, whatever the verdict.
    data.dwStateAction = WTD_STATEACTION_CLOSE;
    (void)::WinVerifyTrust(static_cast<HWND>(INVALID_HANDLE_VALUE), &action, &data);

    if (verdict == ERROR_SUCCESS) {
      if (signature.signer.empty()) {
        return Fail("the signature of " + std::string(path) + " verifies but names no signer");
      }
      signature.state = CodeSignature::State::kValid;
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
