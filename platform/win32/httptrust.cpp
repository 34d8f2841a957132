// Trust in the CA file that a test or demo build names, instead of the system store.
#include <algorithm>

#include "platform/files.h"
#include "platform/win32/winhttp.h"

namespace plat::winhttp {

step loadCAFile(const std::string& path, trustedCAs& out) {
  auto text = readFile(path);
  if (!text) return std::unexpected("cannot read the CA file: " + text.error());
  out.store = CertOpenStore(CERT_STORE_PROV_MEMORY, 0, 0, CERT_STORE_CREATE_NEW_FLAG, nullptr);
  if (!out.store) return std::unexpected("cannot make a certificate store: " + lastErrorText());
  static const std::string begin = "-----BEGIN CERTIFICATE-----", end = "-----END CERTIFICATE-----";
  for (size_t at = text->find(begin); at != std::string::npos; at = text->find(begin, at)) {
    size_t stop = text->find(end, at);
    if (stop == std::string::npos) break;
    std::string block = text->substr(at, stop + end.size() - at);
    at = stop + end.size();
    DWORD size = 0;
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, nullptr, &size,
                              nullptr, nullptr))
      continue;
    std::vector<BYTE> der(size);
    if (!CryptStringToBinaryA(block.data(), static_cast<DWORD>(block.size()), CRYPT_STRING_BASE64HEADER, der.data(),
                              &size, nullptr, nullptr))
      continue;
    PCCERT_CONTEXT cert = CertCreateCertificateContext(X509_ASN_ENCODING, der.data(), size);
    if (!cert) continue;
    CertAddCertificateContextToStore(out.store, cert, CERT_STORE_ADD_ALWAYS, nullptr);
    out.certs.push_back(cert);
  }
  if (out.certs.empty()) return std::unexpected("no certificate in the CA file " + path);
  return {};
}

namespace {
// WinHTTP was told to let an unknown CA pass (under Wine it trusts nothing but the
// host's store), so the whole judgement is made here: the server's chain must end
// in one of the named CAs, be otherwise sound (dates, signatures, usage), and the
// certificate must be for the host that was asked for.
std::expected<PCCERT_CHAIN_CONTEXT, std::string> serverChain(HINTERNET request, const trustedCAs& cas) {
  PCCERT_CONTEXT server = nullptr;
  DWORD size = sizeof server;
  if (!WinHttpQueryOption(request, WINHTTP_OPTION_SERVER_CERT_CONTEXT, &server, &size) || !server)
    return std::unexpected("the server's certificate cannot be read: " + errorText(GetLastError()));
  CERT_CHAIN_PARA para{};
  para.cbSize = sizeof para;
  LPSTR serverAuth = const_cast<LPSTR>(szOID_PKIX_KP_SERVER_AUTH);
  para.RequestedUsage.dwType = USAGE_MATCH_TYPE_AND;
  para.RequestedUsage.Usage.cUsageIdentifier = 1;
  para.RequestedUsage.Usage.rgpszUsageIdentifier = &serverAuth;
  PCCERT_CHAIN_CONTEXT chain = nullptr;
  bool built = CertGetCertificateChain(nullptr, server, nullptr, cas.store, &para, 0, nullptr, &chain);
  CertFreeCertificateContext(server);
  if (!built || !chain) return std::unexpected("the server's certificate chain cannot be built: " + lastErrorText());
  return chain;
}

step chainEndsInCA(PCCERT_CHAIN_CONTEXT chain, const trustedCAs& cas) {
  const CERT_SIMPLE_CHAIN* simple = chain->cChain > 0 ? chain->rgpChain[0] : nullptr;
  if (!simple || simple->cElement == 0) return std::unexpected("the server sent no certificate");
  PCCERT_CONTEXT root = simple->rgpElement[simple->cElement - 1]->pCertContext;
  bool ours = std::any_of(cas.certs.begin(), cas.certs.end(), [&](PCCERT_CONTEXT ca) {
    return CertCompareCertificate(X509_ASN_ENCODING, ca->pCertInfo, root->pCertInfo);
  });
  if (!ours) return std::unexpected("the server's certificate is not from the trusted CA");
  // The root is ours but not in the system store, which is the one fault allowed;
  // revocation cannot be checked for a throwaway CA.
  const DWORD allowed =
      CERT_TRUST_IS_UNTRUSTED_ROOT | CERT_TRUST_REVOCATION_STATUS_UNKNOWN | CERT_TRUST_IS_OFFLINE_REVOCATION;
  DWORD faults = chain->TrustStatus.dwErrorStatus & ~allowed;
  if (faults == 0) return {};
  if (faults & CERT_TRUST_IS_NOT_TIME_VALID)
    return std::unexpected("the server's certificate has expired or is not yet valid");
  return std::unexpected("the server's certificate chain is not valid (status " + std::to_string(faults) + ")");
}

step certificateNamesHost(PCCERT_CHAIN_CONTEXT chain, const std::wstring& host) {
  SSL_EXTRA_CERT_CHAIN_POLICY_PARA ssl{};
  ssl.cbSize = sizeof ssl;
  ssl.dwAuthType = AUTHTYPE_SERVER;
  ssl.fdwChecks = SECURITY_FLAG_IGNORE_UNKNOWN_CA;
  ssl.pwszServerName = const_cast<wchar_t*>(host.c_str());
  CERT_CHAIN_POLICY_PARA policy{};
  policy.cbSize = sizeof policy;
  policy.pvExtraPolicyPara = &ssl;
  CERT_CHAIN_POLICY_STATUS status{};
  status.cbSize = sizeof status;
  if (CertVerifyCertificateChainPolicy(CERT_CHAIN_POLICY_SSL, chain, &policy, &status) && status.dwError == 0)
    return {};
  DWORD code = status.dwError ? status.dwError : GetLastError();
  if (code == static_cast<DWORD>(CERT_E_CN_NO_MATCH))
    return std::unexpected("the server's certificate is for another name");
  return std::unexpected("the server's certificate was refused: " + lastErrorText(code));
}

}  // namespace

step checkServerCertificate(HINTERNET request, const trustedCAs& cas, const std::wstring& host) {
  auto chain = serverChain(request, cas);
  if (!chain) return std::unexpected(chain.error());
  step r = chainEndsInCA(*chain, cas);
  if (r) r = certificateNamesHost(*chain, host);
  CertFreeCertificateChain(*chain);
  return r;
}
}  // namespace plat::winhttp
