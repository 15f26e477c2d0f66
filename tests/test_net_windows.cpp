// The HTTP client on Windows trusts the roots built into the agent only: a
// root that the Windows store trusts is not enough.

#include <gtest/gtest.h>

#include <windows.h>
#include <wincrypt.h>
#include <winhttp.h>

#include <fstream>
#include <iterator>

#include "apoio/servidor_teste.h"
#include "net/http.h"
#include "platform/plataforma.h"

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

// The current user's proxy settings as the system keeps them (the binary
// DefaultConnectionSettings value, the form WinHTTP reads): a manual proxy
// and its bypass list, no proxy script, no automatic detection. The earlier
// value is put back.
class ProxyManualDoSistema {
public:
    ProxyManualDoSistema(const std::string& proxy, const std::string& excecoes) {
        RegCreateKeyExW(HKEY_CURRENT_USER, CHAVE, 0, nullptr, 0, KEY_READ | KEY_WRITE, nullptr, &m_chave, nullptr);
        DWORD tamanho = 0;
        if (RegQueryValueExW(m_chave, VALOR, nullptr, nullptr, nullptr, &tamanho) == ERROR_SUCCESS) {
            m_antes.resize(tamanho);
            RegQueryValueExW(m_chave, VALOR, nullptr, nullptr, m_antes.data(), &tamanho);
            m_havia = true;
        }
        std::vector<BYTE> v;
        auto dword = [&v](DWORD d) { v.insert(v.end(), reinterpret_cast<BYTE*>(&d), reinterpret_cast<BYTE*>(&d) + 4); };
        auto texto = [&](const std::string& t) {
            dword(static_cast<DWORD>(t.size()));
            v.insert(v.end(), t.begin(), t.end());
        };
        dword(0x46);  // the settings' format
        dword(0);
        dword(0x1 | 0x2);  // direct, and a proxy
        texto(proxy);
        texto(excecoes);
        texto("");  // no proxy script
        v.resize(v.size() + 32, 0);
        m_ok = RegSetValueExW(m_chave, VALOR, 0, REG_BINARY, v.data(), static_cast<DWORD>(v.size())) == ERROR_SUCCESS;
    }
    ~ProxyManualDoSistema() {
        if (m_havia) {
            RegSetValueExW(m_chave, VALOR, 0, REG_BINARY, m_antes.data(), static_cast<DWORD>(m_antes.size()));
        } else {
            RegDeleteValueW(m_chave, VALOR);
        }
        RegCloseKey(m_chave);
    }
    bool ok() const { return m_ok; }

private:
    static constexpr const wchar_t* CHAVE =
        L"Software\\Microsoft\\Windows\\CurrentVersion\\Internet Settings\\Connections";
    static constexpr const wchar_t* VALOR = L"DefaultConnectionSettings";
    HKEY m_chave = nullptr;
    std::vector<BYTE> m_antes;
    bool m_havia = false;
    bool m_ok = false;
};

// The settings the system reports name exactly this proxy, and nothing that
// would send a detection query onto the network.
bool so_o_proxy_manual(const std::wstring& proxy) {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG c{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&c)) return false;
    const bool so_ele = !c.fAutoDetect && !c.lpszAutoConfigUrl && c.lpszProxy && proxy == c.lpszProxy;
    for (LPWSTR p : {c.lpszAutoConfigUrl, c.lpszProxy, c.lpszProxyBypass})
        if (p) GlobalFree(p);
    return so_ele;
}

// A proxy of the system's manual settings that asks for NTLM is offered the
// logged-on user's own sign-on through SSPI; the same proxy from the
// environment, without credentials, is not. Under wine the sign-on cannot
// succeed (its NTLM, Samba's ntlm_auth, has no cached credentials of the
// user, and refuses the fake helper's challenge): what the line says shows
// which was offered.
TEST(ProxyWindows, LogonIntegradoSoParaOProxyDasConfiguracoes) {
    for (const char* nome : {"https_proxy", "http_proxy", "all_proxy", "no_proxy"})
        teste::definir_ambiente(nome, std::nullopt);
    teste::ServidorTeste s;
    s.roteiro("GET /x", {{"corpo", "ok"}});
    teste::SquidTeste squid({"ntlm", "ninguem", "x"});
    const std::string proxy = "127.0.0.1:" + std::to_string(squid.porta());
    net::Requisicao req;
    req.url = s.url() + "/x";
    req.timeout_s = 15;
    {
        // Loopback goes through the proxy only when the bypass list says so.
        ProxyManualDoSistema manual(proxy, "<-loopback>");
        ASSERT_TRUE(manual.ok());
        ASSERT_TRUE(so_o_proxy_manual(std::wstring(proxy.begin(), proxy.end())));
        auto sistema = agente::plataforma::proxy_do_sistema(req.url);
        ASSERT_TRUE(sistema);
        EXPECT_EQ(sistema->url, "http://" + proxy);
        EXPECT_TRUE(sistema->logon_integrado);

        auto r = net::enviar(req);
        ASSERT_FALSE(r.ok());
        EXPECT_EQ(r.falha().mensagem, "o proxy recusou as credenciais na autenticação NTLM");
    }
    teste::definir_ambiente("https_proxy", squid.url());
    auto r = net::enviar(req);
    teste::definir_ambiente("https_proxy", std::nullopt);
    ASSERT_FALSE(r.ok());
    EXPECT_EQ(r.falha().mensagem,
              "o proxy pediu autenticação NTLM e as configurações de proxy não trazem usuário e senha");
}

}  // namespace
