// The HTTP client on Windows trusts the roots built into the agent only: a
// root that the Windows store trusts is not enough.

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>

#include <fstream>
#include <iterator>

#include "apoio/servidor_teste.h"
#include "net/http.h"

namespace net = agente::net;

namespace {

std::string ler(const std::filesystem::path& p) {
    std::ifstream in(p, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// The DER bytes of a PEM certificate.
std::vector<unsigned char> der(const std::string& pem) {
    DWORD n = 0;
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, nullptr, &n, nullptr, nullptr)) return {};
    std::vector<unsigned char> bytes(n);
    if (!CryptStringToBinaryA(pem.c_str(), 0, CRYPT_STRING_BASE64HEADER, bytes.data(), &n, nullptr, nullptr)) return {};
    bytes.resize(n);
    return bytes;
}

// The certificate in the current user's trusted roots while the object lives.
// Each change is made with the store opened for it and closed at once, which
// is when the change is kept.
class RaizNoRepositorio {
public:
    explicit RaizNoRepositorio(std::vector<unsigned char> bytes) : m_bytes(std::move(bytes)) {
        HCERTSTORE raizes = abrir();
        if (!raizes) return;
        m_ok = CertAddEncodedCertificateToStore(raizes, X509_ASN_ENCODING, m_bytes.data(),
                                                static_cast<DWORD>(m_bytes.size()), CERT_STORE_ADD_REPLACE_EXISTING,
                                                nullptr);
        CertCloseStore(raizes, 0);
    }
    ~RaizNoRepositorio() {
        if (!m_ok) return;
        HCERTSTORE raizes = abrir();
        PCCERT_CONTEXT procurado =
            CertCreateCertificateContext(X509_ASN_ENCODING, m_bytes.data(), static_cast<DWORD>(m_bytes.size()));
        if (raizes && procurado) {
            if (PCCERT_CONTEXT achado =
                    CertFindCertificateInStore(raizes, X509_ASN_ENCODING, 0, CERT_FIND_EXISTING, procurado, nullptr))
                CertDeleteCertificateFromStore(achado);  // frees the context
        }
        if (procurado) CertFreeCertificateContext(procurado);
        if (raizes) CertCloseStore(raizes, 0);
    }
    bool ok() const { return m_ok; }

private:
    static HCERTSTORE abrir() {
        return CertOpenStore(CERT_STORE_PROV_SYSTEM_W, 0, 0, CERT_SYSTEM_STORE_CURRENT_USER, L"Root");
    }
    std::vector<unsigned char> m_bytes;
    bool m_ok = false;
};

// True when Windows itself trusts the certificate: its chain ends in a root
// of the store.
bool windows_confia(const std::vector<unsigned char>& bytes) {
    PCCERT_CONTEXT cert =
        CertCreateCertificateContext(X509_ASN_ENCODING, bytes.data(), static_cast<DWORD>(bytes.size()));
    if (!cert) return false;
    CERT_CHAIN_PARA para{};
    para.cbSize = sizeof para;
    PCCERT_CHAIN_CONTEXT cadeia = nullptr;
    bool confia = CertGetCertificateChain(nullptr, cert, nullptr, nullptr, &para, 0, nullptr, &cadeia) &&
                  (cadeia->TrustStatus.dwErrorStatus & CERT_TRUST_IS_UNTRUSTED_ROOT) == 0 &&
                  (cadeia->TrustStatus.dwErrorStatus & CERT_TRUST_IS_PARTIAL_CHAIN) == 0;
    if (cadeia) CertFreeCertificateChain(cadeia);
    CertFreeCertificateContext(cert);
    return confia;
}

TEST(RaizesWindows, RaizDoRepositorioDoSistemaNaoBasta) {
    teste::ServidorTeste s({.certificado = "estranho"});
    RaizNoRepositorio raiz(der(ler(teste::material("estranha_ca.pem"))));
    ASSERT_TRUE(raiz.ok()) << "não foi possível pôr a raiz no repositório do Windows";
    // The store now vouches for the server: a client using it would connect.
    ASSERT_TRUE(windows_confia(der(ler(teste::material("estranho.pem")))));

    net::Requisicao req;
    req.url = s.url() + "/";
    req.timeout_s = 15;
    auto r = net::enviar(req);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.falha().etapa, agente::Etapa::Tls) << r.falha().mensagem;
}

}  // namespace
