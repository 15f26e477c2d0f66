// Windows side of the platform layer. Texts cross the Win32 API as UTF-16
// (the W functions) and are UTF-8 everywhere else in the agent.

#include "platform/plataforma.h"

#include <windows.h>
#include <dpapi.h>
#include <sodium.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cctype>
#include <climits>
#include <csignal>
#include <cstring>
#include <ctime>
#include <memory>
#include <mutex>
#include <vector>

#include "platform/comum_windows.h"
#include "platform/plataforma_windows.h"
#include "texto.h"

namespace agente::plataforma {

namespace fs = std::filesystem;

const char* const FIM_DE_LINHA = "\r\n";

using windows::abrir;
using windows::erro_do_sistema;
using windows::estreito;
using windows::falha_sistema;
using windows::Handle;
using windows::largo;

std::optional<std::string> variavel_ambiente(const char* nome) {
    const std::wstring nome_largo = largo(nome);
    std::wstring valor(256, L'\0');
    for (;;) {
        SetLastError(ERROR_SUCCESS);
        DWORD n = GetEnvironmentVariableW(nome_largo.c_str(), valor.data(), static_cast<DWORD>(valor.size()));
        if (n == 0) {
            if (GetLastError() == ERROR_ENVVAR_NOT_FOUND) return std::nullopt;
            return std::string();
        }
        if (n < valor.size()) {
            valor.resize(n);
            return estreito(valor);
        }
        valor.resize(n);  // n counts the terminating zero here
    }
}

fs::path caminho_de_utf8(std::string_view texto) { return fs::path(largo(texto)); }

std::string utf8_de_caminho(const fs::path& caminho) { return estreito(caminho.native()); }

fs::path executavel() {
    std::wstring caminho(MAX_PATH, L'\0');
    for (;;) {
        DWORD n = GetModuleFileNameW(nullptr, caminho.data(), static_cast<DWORD>(caminho.size()));
        if (n == 0) return {};
        if (n < caminho.size()) {
            caminho.resize(n);
            return fs::path(caminho);
        }
        if (caminho.size() >= 32768) return {};
        caminho.resize(caminho.size() * 2);
    }
}

std::string hora_local(const char* formato) {
    std::time_t agora = std::time(nullptr);
    std::tm local{};
    char texto[64] = {};
    if (localtime_s(&local, &agora) == 0) std::strftime(texto, sizeof texto, formato, &local);
    return texto;
}

std::string nome_do_computador() {
    for (auto formato : {ComputerNameDnsHostname, ComputerNameNetBIOS}) {
        DWORD n = 0;
        GetComputerNameExW(formato, nullptr, &n);
        if (n == 0) continue;
        std::wstring nome(n, L'\0');
        if (GetComputerNameExW(formato, nome.data(), &n) && n > 0) {
            nome.resize(n);
            return estreito(nome);
        }
    }
    return {};
}

// --- Atomic file replace -----------------------------------------------------

namespace {

// Another program (an antivirus scanner, a backup tool, an editor) often
// holds a file for a moment: such a refusal is tried again for about a second.
constexpr int TENTATIVAS_COMPARTILHAMENTO = 20;
constexpr DWORD PAUSA_COMPARTILHAMENTO_MS = 50;

bool recusa_passageira(DWORD codigo) {
    return codigo == ERROR_SHARING_VIOLATION || codigo == ERROR_ACCESS_DENIED || codigo == ERROR_LOCK_VIOLATION;
}

DWORD escrever_tudo(HANDLE h, std::string_view dados) {
    while (!dados.empty()) {
        const DWORD bloco = static_cast<DWORD>(std::min<size_t>(dados.size(), 1u << 30));
        DWORD escritos = 0;
        if (!WriteFile(h, dados.data(), bloco, &escritos, nullptr)) return GetLastError();
        if (escritos == 0) return ERROR_WRITE_FAULT;
        dados.remove_prefix(escritos);
    }
    return ERROR_SUCCESS;
}

std::wstring sufixo_aleatorio() {
    static std::atomic<unsigned> contador{0};
    LARGE_INTEGER t{};
    QueryPerformanceCounter(&t);
    const unsigned long long v = static_cast<unsigned long long>(t.QuadPart) ^
                                 (static_cast<unsigned long long>(GetCurrentProcessId()) << 32) ^ contador.fetch_add(1);
    wchar_t texto[32];
    swprintf(texto, 32, L"%llx", v);
    return texto;
}

std::wstring prefixo_temporario(const fs::path& destino) { return L"." + destino.filename().native() + L".novo-"; }

// A writer keeps its temporary file open, shared with nobody, from creation
// until a moment before the move; the temporary of a writer that died (killed,
// power cut) is closed and stays behind. The next write of the same file
// removes those not written for ten minutes: a living writer's file is either
// open (the removal is refused) or a second old at most.
constexpr unsigned long long ABANDONO_100NS = 10ULL * 60 * 10'000'000;

unsigned long long em_100ns(FILETIME t) {
    return (static_cast<unsigned long long>(t.dwHighDateTime) << 32) | t.dwLowDateTime;
}

void remover_temporarios_abandonados(const fs::path& pasta, const fs::path& destino) {
    const std::wstring prefixo = prefixo_temporario(destino);
    WIN32_FIND_DATAW dados{};
    HANDLE busca = FindFirstFileExW((pasta / (prefixo + L"*")).c_str(), FindExInfoBasic, &dados, FindExSearchNameMatch,
                                    nullptr, 0);
    if (busca == INVALID_HANDLE_VALUE) return;
    FILETIME agora{};
    GetSystemTimeAsFileTime(&agora);
    do {
        const std::wstring nome = dados.cFileName;
        const bool arquivo = !(dados.dwFileAttributes & (FILE_ATTRIBUTE_DIRECTORY | FILE_ATTRIBUTE_REPARSE_POINT));
        const bool antigo = em_100ns(dados.ftLastWriteTime) + ABANDONO_100NS < em_100ns(agora);
        if (arquivo && antigo && nome.size() > prefixo.size() && nome.starts_with(prefixo))
            DeleteFileW((pasta / nome).c_str());
    } while (FindNextFileW(busca, &dados));
    FindClose(busca);
}

// A new file beside `destino`, open for writing; its path in `temporario`.
Handle criar_temporario(const fs::path& destino, fs::path& temporario, DWORD& codigo) {
    fs::path pasta = destino.parent_path();
    if (pasta.empty()) pasta = L".";
    remover_temporarios_abandonados(pasta, destino);
    for (int i = 0; i < 100; ++i) {
        temporario = pasta / (prefixo_temporario(destino) + sufixo_aleatorio());
        HANDLE h =
            CreateFileW(temporario.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL, nullptr);
        if (h != INVALID_HANDLE_VALUE) return abrir(h);
        codigo = GetLastError();
        if (codigo != ERROR_FILE_EXISTS && codigo != ERROR_ALREADY_EXISTS) return nullptr;
    }
    return nullptr;
}

DWORD trocar(const fs::path& temporario, const fs::path& destino) {
    DWORD codigo = ERROR_SUCCESS;
    for (int i = 0; i < TENTATIVAS_COMPARTILHAMENTO; ++i) {
        if (MoveFileExW(temporario.c_str(), destino.c_str(), MOVEFILE_REPLACE_EXISTING | MOVEFILE_WRITE_THROUGH)) {
            return ERROR_SUCCESS;
        }
        codigo = GetLastError();
        if (!recusa_passageira(codigo)) break;
        // A folder in the way is no passing refusal.
        const DWORD atributos = GetFileAttributesW(destino.c_str());
        if (atributos != INVALID_FILE_ATTRIBUTES && (atributos & FILE_ATTRIBUTE_DIRECTORY)) break;
        Sleep(PAUSA_COMPARTILHAMENTO_MS);
    }
    return codigo;
}

}  // namespace

ResultadoVazio substituir_arquivo(const fs::path& destino, std::string_view conteudo) {
    auto falha = [&](DWORD codigo) {
        return falha_sistema("não foi possível gravar " + utf8_de_caminho(destino) + ": " + erro_do_sistema(codigo));
    };
    fs::path temporario;
    DWORD codigo = ERROR_SUCCESS;
    Handle arquivo = criar_temporario(destino, temporario, codigo);
    if (!arquivo) return falha(codigo == ERROR_SUCCESS ? ERROR_FILE_EXISTS : codigo);

    codigo = escrever_tudo(arquivo.get(), conteudo);
    if (codigo == ERROR_SUCCESS && !FlushFileBuffers(arquivo.get())) codigo = GetLastError();
    if (!CloseHandle(arquivo.release()) && codigo == ERROR_SUCCESS) codigo = GetLastError();
    if (codigo == ERROR_SUCCESS) codigo = trocar(temporario, destino);
    if (codigo != ERROR_SUCCESS) {
        DeleteFileW(temporario.c_str());
        return falha(codigo);
    }
    return Nada{};
}

std::optional<std::string> ler_arquivo_inteiro(const fs::path& caminho) {
    Handle h;
    for (int i = 0; i < TENTATIVAS_COMPARTILHAMENTO && !h; ++i) {
        h = abrir(CreateFileW(caminho.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                              nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL | FILE_FLAG_SEQUENTIAL_SCAN, nullptr));
        if (h) break;
        const DWORD codigo = GetLastError();
        if (codigo != ERROR_SHARING_VIOLATION && codigo != ERROR_LOCK_VIOLATION) return std::nullopt;
        Sleep(PAUSA_COMPARTILHAMENTO_MS);
    }
    if (!h) return std::nullopt;
    std::string conteudo;
    char bloco[65536];
    for (;;) {
        DWORD lidos = 0;
        if (!ReadFile(h.get(), bloco, sizeof bloco, &lidos, nullptr)) return std::nullopt;
        if (lidos == 0) return conteudo;
        conteudo.append(bloco, lidos);
    }
}

std::optional<IdentidadeArquivo> identidade_arquivo(const fs::path& caminho) {
    Handle h =
        abrir(CreateFileW(caminho.c_str(), FILE_READ_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                          nullptr, OPEN_EXISTING, FILE_FLAG_BACKUP_SEMANTICS, nullptr));
    if (!h) return std::nullopt;
    BY_HANDLE_FILE_INFORMATION info{};
    if (!GetFileInformationByHandle(h.get(), &info)) return std::nullopt;
    const unsigned long long indice = (static_cast<unsigned long long>(info.nFileIndexHigh) << 32) | info.nFileIndexLow;
    const unsigned long long escrita = (static_cast<unsigned long long>(info.ftLastWriteTime.dwHighDateTime) << 32) |
                                       info.ftLastWriteTime.dwLowDateTime;
    // FILETIME counts 100 ns steps since 1601; in nanoseconds that overflows,
    // since 1970 it does not.
    constexpr long long DE_1601_A_1970 = 116444736000000000LL;
    const long long desde_1970 = static_cast<long long>(escrita) - DE_1601_A_1970;
    return IdentidadeArquivo{info.dwVolumeSerialNumber, indice, desde_1970 * 100};
}

// --- Token protection ------------------------------------------------------
// DPAPI at machine scope: any account on this machine can unprotect, another
// machine cannot. The prefix names this form; every value of the
// "lorva-protegido:" family counts as protected, so a token protected
// elsewhere (on Linux, say) is never taken for a plain one.

namespace {

constexpr std::string_view FAMILIA_PROTEGIDO = "lorva-protegido:";
constexpr std::string_view PREFIXO_PROTEGIDO = "lorva-protegido:dpapi:1:";
// Ties the blob to this use: a blob that another program protected on this
// machine does not unprotect here.
constexpr std::string_view ENTROPIA = "lorva-agente/token/v1";

// Standard base64 with padding, through libsodium as on Linux: its reader is
// strict (canonical padding, nothing else in the text).
std::string para_base64(const unsigned char* dados, size_t n) {
    const int variante = sodium_base64_VARIANT_ORIGINAL;
    std::string r(sodium_base64_encoded_len(n, variante), '\0');
    sodium_bin2base64(r.data(), r.size(), dados, n, variante);
    r.resize(std::strlen(r.c_str()));
    return r;
}

std::optional<std::string> de_base64(std::string_view texto) {
    if (texto.empty()) return std::string();  // libsodium takes no null buffer
    std::string r(texto.size(), '\0');
    size_t tamanho = 0;
    const char* fim = nullptr;
    if (sodium_base642bin(reinterpret_cast<unsigned char*>(r.data()), r.size(), texto.data(), texto.size(), nullptr,
                          &tamanho, &fim, sodium_base64_VARIANT_ORIGINAL) != 0 ||
        fim != texto.data() + texto.size()) {
        return std::nullopt;
    }
    r.resize(tamanho);
    return r;
}

DATA_BLOB blob_de(std::string_view s) {
    return DATA_BLOB{static_cast<DWORD>(s.size()), reinterpret_cast<BYTE*>(const_cast<char*>(s.data()))};
}

}  // namespace

Resultado<std::string> proteger(std::string_view texto) {
    if (texto.size() > 0x7FFFFFFF) return falha_sistema("não foi possível proteger o token: texto grande demais");
    DATA_BLOB entrada = blob_de(texto);
    DATA_BLOB entropia = blob_de(ENTROPIA);
    DATA_BLOB saida{};
    if (!CryptProtectData(&entrada, L"lorva-agente", &entropia, nullptr, nullptr,
                          CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &saida)) {
        return falha_sistema("não foi possível proteger o token: " + erro_do_sistema(GetLastError()));
    }
    std::string r = std::string(PREFIXO_PROTEGIDO) + para_base64(saida.pbData, saida.cbData);
    LocalFree(saida.pbData);
    return r;
}

bool esta_protegido(std::string_view valor) { return valor.starts_with(FAMILIA_PROTEGIDO); }

std::optional<std::string> desproteger(std::string_view valor) {
    if (!valor.starts_with(PREFIXO_PROTEGIDO)) return std::nullopt;
    valor.remove_prefix(PREFIXO_PROTEGIDO.size());
    auto caixa = de_base64(valor);
    if (!caixa || caixa->empty() || caixa->size() > 0x7FFFFFFF) return std::nullopt;
    DATA_BLOB entrada = blob_de(*caixa);
    DATA_BLOB entropia = blob_de(ENTROPIA);
    DATA_BLOB saida{};
    if (!CryptUnprotectData(&entrada, nullptr, &entropia, nullptr, nullptr, CRYPTPROTECT_UI_FORBIDDEN, &saida)) {
        return std::nullopt;
    }
    std::string texto(reinterpret_cast<const char*>(saida.pbData), saida.cbData);
    SecureZeroMemory(saida.pbData, saida.cbData);
    LocalFree(saida.pbData);
    return texto;
}

// --- Processes ---------------------------------------------------------------

namespace windows {

std::wstring argumento_citado(std::wstring_view argumento) {
    if (!argumento.empty() && argumento.find_first_of(L" \t\n\v\"") == std::wstring_view::npos) {
        return std::wstring(argumento);
    }
    // Backslashes are literal except before a quote: there, and before the
    // closing quote, each one is doubled.
    std::wstring r = L"\"";
    size_t barras = 0;
    for (wchar_t c : argumento) {
        if (c == L'\\') {
            ++barras;
            continue;
        }
        if (c == L'"') {
            r.append(barras * 2 + 1, L'\\');
        } else {
            r.append(barras, L'\\');
        }
        barras = 0;
        r += c;
    }
    r.append(barras * 2, L'\\');
    r += L'"';
    return r;
}

}  // namespace windows

ResultadoVazio iniciar_processo(const fs::path& programa, const std::string& argumento) {
    // The program's own name is read up to the next quote, without escapes;
    // a Windows path cannot hold a quote.
    std::wstring linha = L"\"" + programa.native() + L"\" " + windows::argumento_citado(largo(argumento));
    STARTUPINFOW inicio{};
    inicio.cb = sizeof inicio;
    PROCESS_INFORMATION processo{};
    // No handles inherited, no console window (a console program gets a
    // hidden console of its own, so Ctrl-C here does not reach it), and out
    // of this process's job where the job allows it, so that the child
    // outlives its parent.
    const DWORD base = CREATE_NO_WINDOW;
    BOOL ok = CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, FALSE, base | CREATE_BREAKAWAY_FROM_JOB,
                             nullptr, nullptr, &inicio, &processo);
    DWORD codigo = ok ? ERROR_SUCCESS : GetLastError();
    if (!ok && codigo == ERROR_ACCESS_DENIED) {
        ok = CreateProcessW(programa.c_str(), linha.data(), nullptr, nullptr, FALSE, base, nullptr, nullptr, &inicio,
                            &processo);
        codigo = ok ? ERROR_SUCCESS : GetLastError();
    }
    if (!ok) {
        return falha_sistema("não foi possível iniciar " + utf8_de_caminho(programa) + ": " + erro_do_sistema(codigo));
    }
    CloseHandle(processo.hThread);
    CloseHandle(processo.hProcess);
    return Nada{};
}

// --- Proxy -----------------------------------------------------------------------

namespace windows {

namespace {

std::string minusculas(std::string_view s) { return minusculas_ascii(std::string(s)); }

std::vector<std::string_view> itens(std::string_view lista, std::string_view separadores) {
    std::vector<std::string_view> r;
    size_t i = 0;
    while (i < lista.size()) {
        size_t fim = lista.find_first_of(separadores, i);
        if (fim == std::string_view::npos) fim = lista.size();
        if (fim > i) r.push_back(lista.substr(i, fim - i));
        i = fim + 1;
    }
    return r;
}

int porta_padrao(std::string_view esquema) {
    if (esquema == "http") return 80;
    if (esquema == "https") return 443;
    return 0;
}

// "*" any run of characters, "?" one; ASCII case-insensitive.
bool casa(std::string_view padrao, std::string_view texto) {
    size_t p = 0, t = 0, estrela = std::string_view::npos, volta = 0;
    auto igual = [](char a, char b) {
        return std::tolower(static_cast<unsigned char>(a)) == std::tolower(static_cast<unsigned char>(b));
    };
    while (t < texto.size()) {
        if (p < padrao.size() && (padrao[p] == '?' || (padrao[p] != '*' && igual(padrao[p], texto[t])))) {
            ++p;
            ++t;
        } else if (p < padrao.size() && padrao[p] == '*') {
            estrela = p++;
            volta = t;
        } else if (estrela != std::string_view::npos) {
            p = estrela + 1;
            t = ++volta;
        } else {
            return false;
        }
    }
    while (p < padrao.size() && padrao[p] == '*') ++p;
    return p == padrao.size();
}

bool loopback(const std::string& host) {
    if (host == "localhost" || host.ends_with(".localhost") || host == "::1") return true;
    if (!host.starts_with("127.")) return false;
    // 127.x.y.z, digits and dots only.
    return std::all_of(host.begin(), host.end(), [](char c) { return c == '.' || (c >= '0' && c <= '9'); });
}

bool entrada_casa(std::string_view entrada, const PartesUrl& url) {
    if (entrada == "<local>") {
        return url.host.find('.') == std::string::npos && url.host.find(':') == std::string::npos;
    }
    if (auto p = entrada.find("://"); p != std::string_view::npos) {
        if (minusculas(entrada.substr(0, p)) != url.esquema) return false;
        entrada.remove_prefix(p + 3);
    }
    while (!entrada.empty() && entrada.back() == '/') entrada.remove_suffix(1);
    std::string_view host = entrada;
    std::optional<int> porta;
    if (host.starts_with("[")) {
        auto fecha = host.find(']');
        if (fecha == std::string_view::npos) return false;
        std::string_view resto = host.substr(fecha + 1);
        host = host.substr(1, fecha - 1);
        if (resto.starts_with(":")) {
            resto.remove_prefix(1);
            if (resto != "*") porta = std::atoi(std::string(resto).c_str());
        }
    } else if (auto dois = host.rfind(':'); dois != std::string_view::npos && host.find(':') == dois) {
        std::string_view resto = host.substr(dois + 1);
        host = host.substr(0, dois);
        if (resto != "*") porta = std::atoi(std::string(resto).c_str());
    }
    if (porta && *porta != url.porta) return false;
    return casa(host, url.host);
}

}  // namespace

std::optional<PartesUrl> partes_da_url(std::string_view url) {
    auto p = url.find("://");
    if (p == std::string_view::npos || p == 0) return std::nullopt;
    PartesUrl r;
    r.esquema = minusculas(url.substr(0, p));
    std::string_view autoridade = url.substr(p + 3);
    autoridade = autoridade.substr(0, std::min(autoridade.find_first_of("/?#"), autoridade.size()));
    if (auto arroba = autoridade.rfind('@'); arroba != std::string_view::npos) autoridade.remove_prefix(arroba + 1);
    std::string_view host = autoridade, porta;
    if (autoridade.starts_with("[")) {
        auto fecha = autoridade.find(']');
        if (fecha == std::string_view::npos) return std::nullopt;
        host = autoridade.substr(1, fecha - 1);
        if (autoridade.substr(fecha + 1).starts_with(":")) porta = autoridade.substr(fecha + 2);
    } else if (auto dois = autoridade.find(':'); dois != std::string_view::npos) {
        host = autoridade.substr(0, dois);
        porta = autoridade.substr(dois + 1);
    }
    if (host.empty()) return std::nullopt;
    r.host = minusculas(host);
    r.porta = porta.empty() ? porta_padrao(r.esquema) : std::atoi(std::string(porta).c_str());
    return r;
}

std::optional<std::string> proxy_da_lista(std::string_view lista, std::string_view esquema) {
    std::optional<std::string> geral, socks;
    for (std::string_view item : itens(lista, "; \t\r\n")) {
        auto igual = item.find('=');
        if (igual == std::string_view::npos) {
            if (!geral) geral = std::string(item);
            continue;
        }
        const std::string nome = minusculas(item.substr(0, igual));
        std::string_view valor = item.substr(igual + 1);
        if (valor.empty()) continue;
        if (nome == esquema) {
            geral = std::string(valor);
            break;
        }
        if (nome == "socks" && !socks) socks = "socks4://" + std::string(valor);
    }
    if (!geral) return socks;
    if (geral->find("://") == std::string::npos) return "http://" + *geral;
    return geral;
}

bool ignora_proxy(std::string_view lista_excecoes, const PartesUrl& url) {
    const auto entradas = itens(lista_excecoes, "; \t\r\n,");
    const bool com_loopback = std::any_of(entradas.begin(), entradas.end(),
                                          [](std::string_view e) { return minusculas(e) == "<-loopback>"; });
    if (!com_loopback && loopback(url.host)) return true;
    return std::any_of(entradas.begin(), entradas.end(), [&](std::string_view e) { return entrada_casa(e, url); });
}

std::string escolher_proxy(std::string_view url, std::string_view lista, std::string_view lista_excecoes) {
    auto partes = partes_da_url(url);
    if (!partes || ignora_proxy(lista_excecoes, *partes)) return "";
    return proxy_da_lista(lista, partes->esquema).value_or("");
}

}  // namespace windows

namespace {

// One session for the whole process, never closed: WinHTTP keeps what
// automatic detection and proxy scripts found with it, so they run once, not
// at every request.
HINTERNET sessao_de_proxy() {
    static const HINTERNET sessao =
        WinHttpOpen(L"lorva-agente", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME, WINHTTP_NO_PROXY_BYPASS, 0);
    return sessao;
}

// Detection that found nothing (no proxy script on this network) is not
// tried again at every request: each try may wait on the network.
constexpr auto PAUSA_DETECCAO = std::chrono::minutes(10);
std::mutex g_mutex_deteccao;
std::optional<std::chrono::steady_clock::time_point> g_deteccao_falhou;

bool deteccao_em_pausa() {
    std::lock_guard trava(g_mutex_deteccao);
    return g_deteccao_falhou && std::chrono::steady_clock::now() - *g_deteccao_falhou < PAUSA_DETECCAO;
}

void deteccao_falhou() {
    std::lock_guard trava(g_mutex_deteccao);
    g_deteccao_falhou = std::chrono::steady_clock::now();
}

struct ConfiguracaoProxy {
    bool automatico = false;
    std::wstring script;
    std::string lista;
    std::string excecoes;
};

std::optional<ConfiguracaoProxy> configuracao_do_usuario() {
    WINHTTP_CURRENT_USER_IE_PROXY_CONFIG c{};
    if (!WinHttpGetIEProxyConfigForCurrentUser(&c)) return std::nullopt;
    ConfiguracaoProxy r;
    r.automatico = c.fAutoDetect;
    if (c.lpszAutoConfigUrl) r.script = c.lpszAutoConfigUrl;
    if (c.lpszProxy) r.lista = estreito(c.lpszProxy);
    if (c.lpszProxyBypass) r.excecoes = estreito(c.lpszProxyBypass);
    for (LPWSTR p : {c.lpszAutoConfigUrl, c.lpszProxy, c.lpszProxyBypass}) {
        if (p) GlobalFree(p);
    }
    return r;
}

// What automatic detection or the proxy script answers for `url`; nothing
// when neither gives an answer.
std::optional<std::string> proxy_automatico(const std::string& url, const ConfiguracaoProxy& config) {
    HINTERNET sessao = sessao_de_proxy();
    if (!sessao) return std::nullopt;
    WINHTTP_AUTOPROXY_OPTIONS opcoes{};
    if (!config.script.empty()) {
        opcoes.dwFlags = WINHTTP_AUTOPROXY_CONFIG_URL;
        opcoes.lpszAutoConfigUrl = config.script.c_str();
    }
    if (config.automatico) {
        opcoes.dwFlags |= WINHTTP_AUTOPROXY_AUTO_DETECT;
        opcoes.dwAutoDetectFlags = WINHTTP_AUTO_DETECT_TYPE_DHCP | WINHTTP_AUTO_DETECT_TYPE_DNS_A;
    }
    opcoes.fAutoLogonIfChallenged = TRUE;
    WINHTTP_PROXY_INFO info{};
    const std::wstring url_larga = largo(url);
    if (!WinHttpGetProxyForUrl(sessao, url_larga.c_str(), &opcoes, &info)) {
        deteccao_falhou();
        return std::nullopt;
    }
    std::string lista = info.lpszProxy ? estreito(info.lpszProxy) : "";
    std::string excecoes = info.lpszProxyBypass ? estreito(info.lpszProxyBypass) : "";
    const bool nomeado = info.dwAccessType == WINHTTP_ACCESS_TYPE_NAMED_PROXY;
    if (info.lpszProxy) GlobalFree(info.lpszProxy);
    if (info.lpszProxyBypass) GlobalFree(info.lpszProxyBypass);
    if (!nomeado) return std::string();
    return windows::escolher_proxy(url, lista, excecoes);
}

}  // namespace

namespace {

// The proxy variables that the HTTP library reads for `esquema` (names of
// the environment are case-insensitive on Windows).
bool proxy_no_ambiente(const std::string& esquema) {
    for (const std::string& nome : {esquema + "_proxy", std::string("all_proxy")}) {
        auto v = variavel_ambiente(nome.c_str());
        if (v && !v->empty()) return true;
    }
    return false;
}

}  // namespace

std::optional<std::string> proxy_do_sistema(const std::string& url) {
    auto partes = windows::partes_da_url(url);
    // A proxy named in this process's environment comes first, as it does
    // for the core's own HTTP (Python's urllib): the library applies it,
    // together with no_proxy.
    if (partes && proxy_no_ambiente(partes->esquema)) return std::nullopt;
    // Loopback goes direct, as the system's own rules have it, before any
    // detection is tried.
    if (partes && windows::ignora_proxy("", *partes)) return std::string();

    auto config = configuracao_do_usuario();
    if (!config) return std::nullopt;
    if ((config->automatico || !config->script.empty()) && !deteccao_em_pausa()) {
        if (auto automatico = proxy_automatico(url, *config)) return automatico;
    }
    if (config->lista.empty()) return std::nullopt;
    return windows::escolher_proxy(url, config->lista, config->excecoes);
}

// --- Signals -------------------------------------------------------------------

namespace {

std::atomic<int> g_sinal{0};
std::atomic<void (*)(int)> g_gancho{nullptr};

// Manual reset: once set, every later wait ends at once too.
HANDLE evento_de_sinal() {
    static HANDLE evento = CreateEventW(nullptr, TRUE, FALSE, nullptr);
    return evento;
}

bool fecha_o_processo(DWORD tipo) {
    return tipo == CTRL_CLOSE_EVENT || tipo == CTRL_LOGOFF_EVENT || tipo == CTRL_SHUTDOWN_EVENT;
}

BOOL WINAPI ao_evento(DWORD tipo) {
    if (!windows::ao_evento_do_console(tipo)) return FALSE;
    // The system ends the process as soon as this returns: give the main
    // thread the time the system allows to finish in order, as after SIGTERM.
    if (fecha_o_processo(tipo)) Sleep(INFINITE);
    return TRUE;
}

}  // namespace

namespace {

void registrar_sinal(int sinal) {
    g_sinal.store(sinal);
    if (HANDLE e = evento_de_sinal()) SetEvent(e);
    if (auto gancho = g_gancho.load()) gancho(sinal);
}

// raise() and the C runtime's own signals. The runtime puts the default
// action back before calling a handler, so it installs itself again.
extern "C" void ao_sinal(int sinal) {
    std::signal(sinal, ao_sinal);
    registrar_sinal(sinal == SIGBREAK ? SIGINT : sinal);
}

}  // namespace

int windows::ao_evento_do_console(unsigned long tipo) {
    if (tipo == CTRL_C_EVENT || tipo == CTRL_BREAK_EVENT) {
        registrar_sinal(SIGINT);
    } else if (fecha_o_processo(tipo)) {
        registrar_sinal(SIGTERM);
    } else {
        return FALSE;
    }
    return TRUE;
}

void instalar_tratamento_de_sinais(void (*ao_receber_sinal)(int sinal)) {
    g_gancho.store(ao_receber_sinal);
    evento_de_sinal();
    // Again on every call: an interpreter started meanwhile sets its own.
    for (int sinal : {SIGINT, SIGTERM, SIGBREAK}) std::signal(sinal, ao_sinal);
    static std::once_flag uma_vez;
    // Registered after the runtime's own console handler, so called first.
    std::call_once(uma_vez, [] { SetConsoleCtrlHandler(ao_evento, TRUE); });
}

int sinal_recebido() { return g_sinal.load(); }

bool esperar(std::chrono::milliseconds duracao) {
    using relogio = std::chrono::steady_clock;
    const auto fim = relogio::now() + duracao;
    HANDLE evento = evento_de_sinal();
    while (g_sinal.load() == 0) {
        // Rounded up, so that a wait never ends a little early.
        auto resta = std::chrono::ceil<std::chrono::milliseconds>(fim - relogio::now());
        if (resta.count() <= 0) return true;
        const DWORD ms =
            resta.count() >= static_cast<long long>(INFINITE) ? INFINITE - 1 : static_cast<DWORD>(resta.count());
        if (evento) {
            WaitForSingleObject(evento, ms);
        } else {
            Sleep(std::min<DWORD>(ms, 100));
        }
    }
    return false;
}

}  // namespace agente::plataforma
