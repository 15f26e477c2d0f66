// The Windows platform layer: DPAPI, atomic replace against other handles,
// UTF-8 paths and environment, starting a program, the system's proxy
// choice and the console events.

#include <windows.h>
#include <dpapi.h>
#include <gtest/gtest.h>
#include <shellapi.h>
#include <winioctl.h>

#include <atomic>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <optional>
#include <sstream>
#include <thread>
#include <vector>

#include "apoio/servidor_teste.h"
#include "platform/comum_windows.h"
#include "platform/plataforma.h"
#include "platform/plataforma_windows.h"
#include "settings/config.h"
#include "valores.h"

namespace fs = std::filesystem;
namespace plat = agente::plataforma;
using namespace std::chrono_literals;

namespace {

using teste::ler;
using teste::escrever;
using teste::PastaTemporaria;
using teste::conteudo_da_pasta;

// --- The child of the start tests -----------------------------------------------
// The test binary copied elsewhere is the program started: with
// LORVA_TESTE_SAIDA set, it writes the arguments it received (UTF-8, one per
// line) to that file and ends before any test runs.

constexpr const wchar_t* VARIAVEL_SAIDA = L"LORVA_TESTE_SAIDA";

std::string utf8(std::wstring_view w) {
    if (w.empty()) return {};
    int n = WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), nullptr, 0, nullptr, nullptr);
    std::string r(static_cast<size_t>(n), '\0');
    WideCharToMultiByte(CP_UTF8, 0, w.data(), static_cast<int>(w.size()), r.data(), n, nullptr, nullptr);
    return r;
}

const bool g_filho = [] {
    wchar_t saida[1024];
    DWORD n = GetEnvironmentVariableW(VARIAVEL_SAIDA, saida, 1024);
    if (n == 0 || n >= 1024) return false;
    int argc = 0;
    LPWSTR* argv = CommandLineToArgvW(GetCommandLineW(), &argc);
    std::string texto;
    for (int i = 1; i < argc; ++i) texto += utf8(argv[i]) + "\n";
    texto += "fim\n";
    const std::wstring temporario = std::wstring(saida) + L".tmp";
    {
        std::ofstream f(fs::path(temporario), std::ios::binary);
        f << texto;
    }
    MoveFileExW(temporario.c_str(), saida, MOVEFILE_REPLACE_EXISTING);
    ExitProcess(0);
    return true;
}();

// --- Helpers -----------------------------------------------------------------------

// An environment variable for one test, restored afterwards.
struct Variavel {
    std::wstring nome;
    std::optional<std::wstring> antes;
    Variavel(std::wstring n, const std::optional<std::wstring>& valor) : nome(std::move(n)) {
        wchar_t buf[32768];
        DWORD k = GetEnvironmentVariableW(nome.c_str(), buf, 32768);
        if (k > 0 || GetLastError() != ERROR_ENVVAR_NOT_FOUND) antes = std::wstring(buf, k);
        SetEnvironmentVariableW(nome.c_str(), valor ? valor->c_str() : nullptr);
    }
    ~Variavel() { SetEnvironmentVariableW(nome.c_str(), antes ? antes->c_str() : nullptr); }
};

std::string base64(const std::string& dados) {
    static const char* t = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/";
    std::string r;
    for (size_t i = 0; i < dados.size(); i += 3) {
        unsigned v = static_cast<unsigned char>(dados[i]) << 16;
        if (i + 1 < dados.size()) v |= static_cast<unsigned char>(dados[i + 1]) << 8;
        if (i + 2 < dados.size()) v |= static_cast<unsigned char>(dados[i + 2]);
        r += t[(v >> 18) & 63];
        r += t[(v >> 12) & 63];
        r += i + 1 < dados.size() ? t[(v >> 6) & 63] : '=';
        r += i + 2 < dados.size() ? t[v & 63] : '=';
    }
    return r;
}

// A DPAPI blob of this machine that the agent did not make (no entropy of its own).
std::string blob_alheio(const std::string& texto) {
    DATA_BLOB entrada{static_cast<DWORD>(texto.size()), reinterpret_cast<BYTE*>(const_cast<char*>(texto.data()))};
    DATA_BLOB saida{};
    if (!CryptProtectData(&entrada, nullptr, nullptr, nullptr, nullptr,
                          CRYPTPROTECT_LOCAL_MACHINE | CRYPTPROTECT_UI_FORBIDDEN, &saida)) {
        return {};
    }
    std::string r(reinterpret_cast<char*>(saida.pbData), saida.cbData);
    LocalFree(saida.pbData);
    return r;
}

// --- Token protection --------------------------------------------------------------

TEST(Protecao, IdaEVolta) {
    for (const std::string& texto :
         std::vector<std::string>{"", "abc", "tøkên com espaço e % e ; e =", std::string(5000, 'z')}) {
        auto p = plat::proteger(texto);
        ASSERT_TRUE(p.ok()) << p.falha().mensagem;
        EXPECT_TRUE(plat::esta_protegido(p.valor()));
        EXPECT_TRUE(p.valor().starts_with("lorva-protegido:")) << p.valor();
        EXPECT_NE(p.valor().substr(0, 18), "lorva-protegido:1:") << "the Linux form";
        if (!texto.empty()) {
            EXPECT_EQ(p.valor().find(texto), std::string::npos);
        }
        EXPECT_EQ(p.valor().find_first_of("\r\n \t"), std::string::npos);
        EXPECT_EQ(plat::desproteger(p.valor()), texto);
    }
}

TEST(Protecao, ValoresDeOutroLugarNaoSeDesprotegem) {
    const std::string bom = plat::proteger("segredo").valor();
    const std::string prefixo = bom.substr(0, bom.rfind(':') + 1);
    const std::string b64 = bom.substr(prefixo.size());

    // A blob of this machine's DPAPI that the agent did not make, and the
    // same damaged: one byte in the middle, or cut short.
    const std::string alheio = blob_alheio("segredo");
    ASSERT_FALSE(alheio.empty());
    std::string adulterado = alheio;
    adulterado[adulterado.size() / 2] ^= 0x5A;

    struct Caso {
        const char* nome;
        std::string valor;
    };
    const Caso casos[] = {
        {"forma do Linux", "lorva-protegido:1:" + base64(std::string(60, '\x11'))},
        {"outro prefixo da familia", "lorva-protegido:outro:1:" + b64},
        {"versao seguinte", prefixo.substr(0, prefixo.size() - 2) + "9:" + b64},
        {"base64 com caractere estranho", prefixo + b64.substr(0, 8) + "*" + b64.substr(9)},
        {"base64 cortado no meio", prefixo + b64.substr(0, b64.size() - 3)},
        {"base64 com espacos", prefixo + b64.substr(0, 8) + " " + b64.substr(8)},
        {"vazio depois do prefixo", prefixo},
        {"bloco de outro programa", prefixo + base64(alheio)},
        {"bloco adulterado", prefixo + base64(adulterado)},
        {"bloco cortado", prefixo + base64(alheio.substr(0, alheio.size() / 2))},
        {"lixo", prefixo + base64("não é um bloco")},
    };
    for (const auto& c : casos) {
        EXPECT_TRUE(plat::esta_protegido(c.valor)) << c.nome;
        EXPECT_EQ(plat::desproteger(c.valor), std::nullopt) << c.nome;
    }
    EXPECT_FALSE(plat::esta_protegido("segredo"));
    EXPECT_EQ(plat::desproteger("segredo"), std::nullopt);
}

// --- Atomic replace ----------------------------------------------------------------

HANDLE abrir_para_ler(const fs::path& p, bool compartilha_remocao) {
    DWORD partilha = FILE_SHARE_READ | FILE_SHARE_WRITE | (compartilha_remocao ? FILE_SHARE_DELETE : 0);
    return CreateFileW(p.c_str(), GENERIC_READ, partilha, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
}

TEST(SubstituirArquivo, TrocaOArquivoInteiroESemRestos) {
    PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho / L"config.ini";
    ASSERT_TRUE(plat::substituir_arquivo(alvo, "primeiro").ok());
    EXPECT_EQ(ler(alvo), "primeiro");
    ASSERT_TRUE(plat::substituir_arquivo(alvo, std::string(100000, 'x')).ok());
    EXPECT_EQ(ler(alvo), std::string(100000, 'x'));
    EXPECT_EQ(conteudo_da_pasta(pasta.caminho), std::vector<fs::path>{L"config.ini"});
}

// Another program holds the file for the whole attempt: either the new file
// is in place or the old one is whole, and nothing is left behind.
TEST(SubstituirArquivo, OutroHandleAbertoODeixaInteiro) {
    for (bool compartilha_remocao : {false, true}) {
        SCOPED_TRACE(compartilha_remocao ? "FILE_SHARE_DELETE" : "sem FILE_SHARE_DELETE");
        PastaTemporaria pasta;
        const fs::path alvo = pasta.caminho / L"config.ini";
        const std::string antigo = "[servidor]\r\nurl = antigo\r\n";
        escrever(alvo, antigo);
        HANDLE h = abrir_para_ler(alvo, compartilha_remocao);
        ASSERT_NE(h, INVALID_HANDLE_VALUE);

        auto r = plat::substituir_arquivo(alvo, "novo");
        CloseHandle(h);
        if (r.ok()) {
            EXPECT_TRUE(compartilha_remocao) << "replaced under a handle that does not share deletion";
            EXPECT_EQ(ler(alvo), "novo");
        } else {
            EXPECT_EQ(ler(alvo), antigo);
            EXPECT_NE(r.falha().mensagem.find("config.ini"), std::string::npos) << r.falha().mensagem;
        }
        EXPECT_EQ(conteudo_da_pasta(pasta.caminho), std::vector<fs::path>{L"config.ini"});
    }
}

// A handle closed a moment later: the replace waits for it and succeeds.
TEST(SubstituirArquivo, HandleFechadoLogoDepoisEspera) {
    PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho / L"config.ini";
    escrever(alvo, "antigo");
    HANDLE h = abrir_para_ler(alvo, false);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    std::thread fechar([h] {
        std::this_thread::sleep_for(250ms);
        CloseHandle(h);
    });
    auto r = plat::substituir_arquivo(alvo, "novo");
    fechar.join();
    ASSERT_TRUE(r.ok()) << r.falha().mensagem;
    EXPECT_EQ(ler(alvo), "novo");
    EXPECT_EQ(conteudo_da_pasta(pasta.caminho), std::vector<fs::path>{L"config.ini"});
}

// A reader at the same moment sees the old file or the new one, whole, and
// is never refused because of the writer.
TEST(SubstituirArquivo, LeitorConcorrenteVeUmDosDois) {
    PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho / L"config.ini";
    const std::string a(3000, 'a'), b(70000, 'b');
    ASSERT_TRUE(plat::substituir_arquivo(alvo, a).ok());
    std::atomic<bool> fim{false};
    std::thread escritor([&] {
        for (int i = 0; i < 50; ++i) (void)plat::substituir_arquivo(alvo, i % 2 ? a : b);
        fim = true;
    });
    int leituras = 0, recusas = 0, parciais = 0;
    while (!fim) {
        auto t = plat::ler_arquivo_inteiro(alvo, 1 << 20);
        ++leituras;
        if (!t) {
            ++recusas;
        } else if (*t != a && *t != b) {
            ++parciais;
        }
        std::this_thread::sleep_for(1ms);
    }
    escritor.join();
    EXPECT_GT(leituras, 0);
    EXPECT_EQ(recusas, 0);
    EXPECT_EQ(parciais, 0);
    EXPECT_EQ(plat::ler_arquivo_inteiro(pasta.caminho / L"nao-existe", 1 << 20), std::nullopt);
    EXPECT_EQ(plat::ler_arquivo_inteiro(pasta.caminho, 1 << 20), std::nullopt);
}

TEST(SubstituirArquivo, FalhaNaoDeixaTemporario) {
    PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho / L"alvo";
    fs::create_directories(alvo / L"dentro");
    auto r = plat::substituir_arquivo(alvo, "novo");
    ASSERT_FALSE(r.ok());
    EXPECT_TRUE(fs::is_directory(alvo / L"dentro"));
    EXPECT_EQ(conteudo_da_pasta(pasta.caminho), std::vector<fs::path>{L"alvo"});
    EXPECT_FALSE(plat::substituir_arquivo(pasta.caminho / L"nao-existe" / L"x", "novo").ok());
}

// --- Files of a folder other accounts write ----------------------------------------

// A junction (a mount point) at `nome` leading to `alvo`, made as the
// system's own tools make one; false where the file system cannot hold one.
bool criar_juncao(const fs::path& nome, const fs::path& alvo) {
    if (!CreateDirectoryW(nome.c_str(), nullptr)) return false;
    HANDLE h = CreateFileW(nome.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING,
                           FILE_FLAG_BACKUP_SEMANTICS | FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    if (h == INVALID_HANDLE_VALUE) return false;
    const std::wstring destino = L"\\??\\" + alvo.native();
    const USHORT bytes = static_cast<USHORT>(destino.size() * sizeof(wchar_t));
    // REPARSE_DATA_BUFFER's mount-point form: the substitute name, then an
    // empty print name, each ending in NUL.
    std::vector<unsigned char> dados(8 + 8 + bytes + 2 * sizeof(wchar_t), 0);
    auto u32 = [&](size_t em, DWORD v) { std::memcpy(dados.data() + em, &v, 4); };
    auto u16 = [&](size_t em, USHORT v) { std::memcpy(dados.data() + em, &v, 2); };
    u32(0, IO_REPARSE_TAG_MOUNT_POINT);
    u16(4, static_cast<USHORT>(dados.size() - 8));
    u16(8, 0);                                              // substitute name offset
    u16(10, bytes);                                         // substitute name length
    u16(12, static_cast<USHORT>(bytes + sizeof(wchar_t)));  // print name offset
    u16(14, 0);                                             // print name length
    std::memcpy(dados.data() + 16, destino.c_str(), bytes);
    DWORD devolvidos = 0;
    const bool feito = DeviceIoControl(h, FSCTL_SET_REPARSE_POINT, dados.data(), static_cast<DWORD>(dados.size()),
                                       nullptr, 0, &devolvidos, nullptr);
    CloseHandle(h);
    if (!feito) RemoveDirectoryW(nome.c_str());
    return feito;
}

// A symbolic link; false where none can be made (wine answers success and
// makes nothing).
bool criar_link(const fs::path& nome, const fs::path& alvo, bool pasta) {
    const DWORD opcoes = (pasta ? SYMBOLIC_LINK_FLAG_DIRECTORY : 0) | 0x2;  // ..._ALLOW_UNPRIVILEGED_CREATE
    return CreateSymbolicLinkW(nome.c_str(), alvo.c_str(), opcoes) &&
           GetFileAttributesW(nome.c_str()) != INVALID_FILE_ATTRIBUTES;
}

// What another account may put at a file's name in the shared data folder,
// as far as this file system lets a test make it: a folder, a read-only
// file, a hard link to a file elsewhere, a link to one or to nothing. The
// file outside stays as it was and nothing is made outside; a read refuses
// the name and says why; a replace takes the name's place (or fails, leaving
// no temporary) without going where it leads; an append refuses it.
TEST(PastaCompartilhada, OQueOutraContaPreparou) {
    PastaTemporaria raiz;
    const fs::path fora = raiz.caminho / L"outra-conta";
    const fs::path alvo = fora / L"arquivo";
    fs::create_directories(fora);
    escrever(alvo, "de fora");
    const fs::path pasta = raiz.caminho / L"VuvizOdudeAgente";
    fs::create_directories(pasta);
    const fs::path nome = pasta / L"config.ini";

    struct Caso {
        const char* nome;
        std::function<bool()> preparar;  // false: this file system cannot
        const char* motivo;              // why a read refuses it; null: readable
        bool substitui;
    };
    const Caso casos[] = {
        {"pasta", [&] { return CreateDirectoryW(nome.c_str(), nullptr) != 0; }, "é uma pasta", false},
        {"link físico", [&] { return CreateHardLinkW(nome.c_str(), alvo.c_str(), nullptr) != 0; },
         "tem outro nome (link físico)", true},
        {"link para fora", [&] { return criar_link(nome, alvo, false); }, "é um link", true},
        {"link quebrado", [&] { return criar_link(nome, fora / L"nao-existe", false); }, "é um link", true},
        {"junção para fora", [&] { return criar_juncao(nome, fora); }, "é um link", false},
        {"somente leitura",
         [&] {
             escrever(nome, "velho");
             return SetFileAttributesW(nome.c_str(), FILE_ATTRIBUTE_READONLY) != 0;
         },
         nullptr, false},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        SetFileAttributesW(nome.c_str(), FILE_ATTRIBUTE_NORMAL);
        std::error_code ec;
        fs::remove_all(nome, ec);
        if (!c.preparar()) {
            std::printf("[ PULADO   ] %s: este sistema de arquivos não o permite\n", c.nome);
            continue;
        }
        auto lido = plat::ler_arquivo_compartilhado(nome, 1 << 20);
        if (c.motivo) {
            ASSERT_FALSE(lido);
            EXPECT_EQ(lido.falha().mensagem, "não foi possível abrir " + plat::utf8_de_caminho(nome) + ": " + c.motivo);
        } else {
            EXPECT_EQ(lido.valor(), "velho");
        }
        // A read-only file is the folder's own; whether it takes an append
        // is the system's affair.
        auto acrescentado = plat::acrescentar_com_rodizio(nome, pasta / L"config.ini.1", "linha\r\n", 1 << 20, 200ms);
        if (c.motivo) EXPECT_FALSE(acrescentado);
        auto substituido = plat::substituir_arquivo(nome, "novo");
        if (c.substitui) {
            EXPECT_TRUE(substituido) << substituido.falha().mensagem;
            EXPECT_EQ(ler(nome), "novo");
        } else if (substituido) {
            EXPECT_EQ(ler(nome), "novo");  // wine renames over a read-only file
        }
        EXPECT_EQ(conteudo_da_pasta(pasta), std::vector<fs::path>{L"config.ini"});
        EXPECT_EQ(ler(alvo), "de fora");
        EXPECT_EQ(conteudo_da_pasta(fora), std::vector<fs::path>{L"arquivo"});
    }

    // The folder itself a link or a junction: refused before any file in it
    // is opened or made.
    SetFileAttributesW(nome.c_str(), FILE_ATTRIBUTE_NORMAL);
    fs::remove_all(pasta);
    const std::pair<const char*, std::function<bool()>> pastas[] = {
        {"pasta que é um link", [&] { return criar_link(pasta, fora, true); }},
        {"pasta que é uma junção", [&] { return criar_juncao(pasta, fora); }},
    };
    for (const auto& [caso, preparar] : pastas) {
        SCOPED_TRACE(caso);
        std::error_code ec;
        RemoveDirectoryW(pasta.c_str());
        fs::remove(pasta, ec);
        if (!preparar()) {
            std::printf("[ PULADO   ] %s: este sistema de arquivos não o permite\n", caso);
            continue;
        }
        EXPECT_TRUE(plat::e_um_link(pasta));
        auto examinada = plat::examinar_pasta(pasta);
        ASSERT_FALSE(examinada);
        EXPECT_EQ(examinada.falha().mensagem, "a pasta " + plat::utf8_de_caminho(pasta) + " é um link");
        EXPECT_FALSE(plat::substituir_arquivo(pasta / L"config.ini", "novo"));
        EXPECT_FALSE(plat::ler_arquivo_compartilhado(pasta / L"arquivo", 1 << 20));
        EXPECT_FALSE(plat::acrescentar_com_rodizio(pasta / L"agente.log", pasta / L"agente.log.1", "x", 100, 200ms));
        EXPECT_EQ(ler(alvo), "de fora");
        EXPECT_EQ(conteudo_da_pasta(fora), std::vector<fs::path>{L"arquivo"});
    }
    RemoveDirectoryW(pasta.c_str());
}

void envelhecer(const fs::path& p, std::chrono::minutes idade) {
    HANDLE h = CreateFileW(p.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr, OPEN_EXISTING,
                           FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME agora{};
    GetSystemTimeAsFileTime(&agora);
    ULARGE_INTEGER t{};
    t.LowPart = agora.dwLowDateTime;
    t.HighPart = agora.dwHighDateTime;
    t.QuadPart -= static_cast<unsigned long long>(idade.count()) * 60 * 10'000'000;
    FILETIME antes{t.LowPart, t.HighPart};
    EXPECT_TRUE(SetFileTime(h, nullptr, nullptr, &antes));
    CloseHandle(h);
}

// A writer that died leaves its temporary file: the next write of the same
// file removes it once it is old, and leaves a living writer's (open, or just
// written) and every other file alone.
TEST(SubstituirArquivo, TemporarioDeEscritorMortoSaiNaProximaEscrita) {
    PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho / L"config.ini";
    const fs::path morto = pasta.caminho / L".config.ini.novo-1a2b";
    const fs::path recente = pasta.caminho / L".config.ini.novo-3c4d";
    const fs::path aberto = pasta.caminho / L".config.ini.novo-5e6f";
    const fs::path de_outro = pasta.caminho / L".nucleo_cache.py.novo-7a8b";
    const fs::path alheio = pasta.caminho / L"notas.txt";
    for (const auto& p : {morto, recente, aberto, de_outro, alheio}) escrever(p, "meio escrito");
    for (const auto& p : {morto, aberto, de_outro, alheio}) envelhecer(p, std::chrono::minutes(60));
    HANDLE vivo = CreateFileW(aberto.c_str(), GENERIC_WRITE, 0, nullptr, OPEN_EXISTING, FILE_ATTRIBUTE_NORMAL, nullptr);
    ASSERT_NE(vivo, INVALID_HANDLE_VALUE);

    auto r = plat::substituir_arquivo(alvo, "novo");
    CloseHandle(vivo);
    ASSERT_TRUE(r.ok()) << r.falha().mensagem;
    EXPECT_EQ(ler(alvo), "novo");
    const std::vector<fs::path> esperado{L".config.ini.novo-3c4d", L".config.ini.novo-5e6f",
                                         L".nucleo_cache.py.novo-7a8b", L"config.ini", L"notas.txt"};
    EXPECT_EQ(conteudo_da_pasta(pasta.caminho), esperado);
}

TEST(IdentidadeArquivo, MudaQuandoOArquivoETrocado) {
    PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho / L"coletar.flag";
    EXPECT_EQ(plat::identidade_arquivo(alvo), std::nullopt);
    ASSERT_TRUE(plat::substituir_arquivo(alvo, "1").ok());
    auto primeira = plat::identidade_arquivo(alvo);
    ASSERT_TRUE(primeira);
    EXPECT_EQ(plat::identidade_arquivo(alvo), primeira);
    ASSERT_TRUE(plat::substituir_arquivo(alvo, "1").ok());
    auto segunda = plat::identidade_arquivo(alvo);
    ASSERT_TRUE(segunda);
    EXPECT_NE(segunda, primeira);
    EXPECT_NE(segunda->numero, primeira->numero);

    // The time of the last write, in nanoseconds since 1970, changes the
    // identity too; a folder has one as well.
    const auto agora =
        std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    EXPECT_LT(std::llabs(segunda->modificado_ns - agora), 3600LL * 1000000000LL);
    HANDLE h = CreateFileW(alvo.c_str(), FILE_WRITE_ATTRIBUTES, FILE_SHARE_READ | FILE_SHARE_WRITE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    FILETIME escrita{};
    GetFileTime(h, nullptr, nullptr, &escrita);
    ULARGE_INTEGER t{{escrita.dwLowDateTime, escrita.dwHighDateTime}};
    t.QuadPart += 50000000;  // 5 s
    escrita = FILETIME{t.LowPart, t.HighPart};
    ASSERT_TRUE(SetFileTime(h, nullptr, nullptr, &escrita));
    CloseHandle(h);
    auto terceira = plat::identidade_arquivo(alvo);
    ASSERT_TRUE(terceira);
    EXPECT_EQ(terceira->numero, segunda->numero);
    EXPECT_EQ(terceira->modificado_ns - segunda->modificado_ns, 5000000000LL);
    EXPECT_TRUE(plat::identidade_arquivo(pasta.caminho));
}

// --- UTF-8: environment, paths, the data folder and config.ini ---------------------

const std::wstring NOME_NAO_ASCII = L"Dados Ação ñ \u65E5\u672C \U0001F5A8";

TEST(Utf8, VariavelECaminho) {
    Variavel v(L"LORVA_TESTE_VALOR", NOME_NAO_ASCII);
    EXPECT_EQ(plat::variavel_ambiente("LORVA_TESTE_VALOR"), utf8(NOME_NAO_ASCII));
    Variavel vazia(L"LORVA_TESTE_VAZIA", L"");
    EXPECT_EQ(plat::variavel_ambiente("LORVA_TESTE_VAZIA"), "");
    Variavel ausente(L"LORVA_TESTE_AUSENTE", std::nullopt);
    EXPECT_EQ(plat::variavel_ambiente("LORVA_TESTE_AUSENTE"), std::nullopt);

    const fs::path p = plat::caminho_de_utf8(utf8(NOME_NAO_ASCII));
    EXPECT_EQ(p.native(), NOME_NAO_ASCII);
    EXPECT_EQ(plat::utf8_de_caminho(p), utf8(NOME_NAO_ASCII));
}

TEST(PastaDeDados, NomeNaoAsciiEmPROGRAMDATA) {
    PastaTemporaria raiz(NOME_NAO_ASCII);
    Variavel programdata(L"PROGRAMDATA", raiz.caminho.native());

    const fs::path esperado = raiz.caminho / L"VuvizOdudeAgente";
    EXPECT_EQ(agente::base_dir(), esperado);
    EXPECT_TRUE(fs::is_directory(esperado));

    ASSERT_TRUE(agente::gravar_config("tøken").ok());
    auto cfg = agente::ler_config_silencioso();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->valor("servidor", "token"), "tøken");
    EXPECT_EQ(cfg->valor("servidor", "url"), agente::valores::servidor_url());
    EXPECT_NE(ler(esperado / L"config.ini").find("lorva-protegido:"), std::string::npos);

    // A file from elsewhere: its token reads as empty text, never as the
    // protected value.
    escrever(esperado / L"config.ini",
             "[servidor]\r\nurl = u\r\ntoken = lorva-protegido:1:" + base64(std::string(60, 'a')) + "\r\n");
    cfg = agente::ler_config_silencioso();
    ASSERT_TRUE(cfg);
    EXPECT_EQ(cfg->valor("servidor", "token"), "");
}

TEST(GravarConfig, FimDeLinhaCRLF) {
    PastaTemporaria raiz;
    Variavel programdata(L"PROGRAMDATA", raiz.caminho.native());
    ASSERT_TRUE(agente::gravar_config("t").ok());
    const std::string bytes = ler(agente::caminho_config());

    // Every line ends in CR LF: sections, keys and the blank line after each section.
    std::string esperado;
    std::string secao;
    for (const auto& e : agente::CONFIG_GRAVADA) {
        if (secao != e.secao) {
            if (!secao.empty()) esperado += "\r\n";
            secao = e.secao;
            esperado += "[" + secao + "]\r\n";
        }
        std::string valor = e.valor ? e.valor : "";
        if (std::string_view(e.chave) == "url") valor = agente::valores::servidor_url();
        if (std::string_view(e.chave) == "token") {
            const auto inicio = bytes.find("token = ") + 8;
            valor = bytes.substr(inicio, bytes.find('\r', inicio) - inicio);
        }
        esperado += std::string(e.chave) + " = " + valor + "\r\n";
    }
    esperado += "\r\n";
    EXPECT_EQ(bytes, esperado);
    EXPECT_EQ(std::string(plat::FIM_DE_LINHA), "\r\n");
}

// --- Starting a program ------------------------------------------------------------

TEST(IniciarProcesso, ArgumentoCitadoVoltaIgual) {
    const std::wstring casos[] = {
        L"--config",
        L"",
        L"a b",
        L"a\"b",
        L"\"",
        L"a\\",
        L"a b\\",
        L"a\\\\\"b",
        L"\\\\servidor\\pasta\\",
        L"tab\taqui",
        L"ação \u65E5",
        L"  ",
        L"a\\b c",
        L"\\\"\\",
    };
    for (const auto& caso : casos) {
        const std::wstring linha = L"\"C:\\p q\\x.exe\" " + plat::windows::argumento_citado(caso);
        int argc = 0;
        LPWSTR* argv = CommandLineToArgvW(linha.c_str(), &argc);
        ASSERT_NE(argv, nullptr);
        EXPECT_EQ(argc, 2) << utf8(linha);
        if (argc == 2) {
            EXPECT_EQ(std::wstring(argv[1]), caso) << utf8(linha);
        }
        LocalFree(argv);
    }
}

std::optional<std::string> aguardar_arquivo(const fs::path& p) {
    for (int i = 0; i < teste::prazo_teste_ms(600 * 50) / 50; ++i) {
        std::error_code ec;
        if (fs::exists(p, ec)) {
            std::string t = ler(p);
            if (t.ends_with("fim\n")) return t;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

// The program lies in a folder with spaces and accents; what it receives is
// exactly the one argument given.
TEST(IniciarProcesso, CaminhoComEspacosEAcentos) {
    PastaTemporaria pasta(L"Pasta com espaço e ção");
    const fs::path programa = pasta.caminho / L"filho ação.exe";
    fs::copy_file(plat::executavel(), programa);

    const std::string argumentos[] = {"--config", "com espaço \"aspas\" e barra\\", "ação \u65E5\\\\"};
    int i = 0;
    for (const auto& argumento : argumentos) {
        const fs::path saida = pasta.caminho / (L"saida-" + std::to_wstring(i++) + L".txt");
        {
            Variavel v(VARIAVEL_SAIDA, saida.native());
            auto r = plat::iniciar_processo(programa, argumento);
            ASSERT_TRUE(r.ok()) << r.falha().mensagem;
        }
        auto recebido = aguardar_arquivo(saida);
        ASSERT_TRUE(recebido) << argumento;
        EXPECT_EQ(*recebido, argumento + "\nfim\n");
    }
}

TEST(IniciarProcesso, ProgramaInexistenteEFalha) {
    PastaTemporaria pasta(L"sem programa");
    auto r = plat::iniciar_processo(pasta.caminho / L"não existe.exe", "--config");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.falha().mensagem.find("não existe.exe"), std::string::npos) << r.falha().mensagem;
}

TEST(Executavel, EOProprioPrograma) {
    const fs::path exe = plat::executavel();
    EXPECT_TRUE(exe.is_absolute());
    EXPECT_EQ(exe.filename(), L"test_plataforma_windows.exe");
    EXPECT_FALSE(plat::nome_do_computador().empty());
}

// --- Proxy -------------------------------------------------------------------------

// The proxy's URL that the system's settings give, or nothing.
std::optional<std::string> url_do_proxy(const std::string& url) {
    auto proxy = plat::proxy_do_sistema(url);
    if (!proxy) return std::nullopt;
    // Loopback and a proxy of the environment never get the user's sign-on.
    EXPECT_FALSE(proxy->logon_integrado) << url;
    return proxy->url;
}

TEST(Proxy, AmbienteAntesDoSistemaELoopbackDireto) {
    Variavel https(L"https_proxy", std::nullopt), http(L"http_proxy", std::nullopt), todos(L"all_proxy", std::nullopt);
    // Loopback without looking at the system's settings (no detection leaves the machine).
    EXPECT_EQ(url_do_proxy("https://127.0.0.1:18443/api/print/checkin"), "");
    EXPECT_EQ(url_do_proxy("http://localhost:8080/"), "");
    {
        // A proxy of the environment: the HTTP library's rules.
        Variavel v(L"https_proxy", L"http://127.0.0.1:3128");
        EXPECT_EQ(url_do_proxy("https://127.0.0.1:18443/"), std::nullopt);
        EXPECT_EQ(url_do_proxy("http://127.0.0.1:8080/"), "");
    }
    {
        Variavel v(L"ALL_PROXY", L"http://127.0.0.1:3128");
        EXPECT_EQ(url_do_proxy("http://127.0.0.1:8080/"), std::nullopt);
    }
}

// --- Console events (last: a received signal stays for the whole process) ----------

std::atomic<int> g_gancho_recebeu{0};

TEST(Sinais, EventosDoConsoleComoNoLinux) {
    EXPECT_TRUE(plat::esperar(20ms));
    plat::instalar_tratamento_de_sinais([](int s) { g_gancho_recebeu = s; });
    EXPECT_EQ(plat::sinal_recebido(), 0);
    EXPECT_FALSE(plat::windows::ao_evento_do_console(99));
    EXPECT_EQ(plat::sinal_recebido(), 0);

    std::thread outro([] {
        std::this_thread::sleep_for(100ms);
        plat::windows::ao_evento_do_console(CTRL_C_EVENT);
    });
    const auto inicio = std::chrono::steady_clock::now();
    EXPECT_FALSE(plat::esperar(teste::prazo_teste(std::chrono::minutes(5))));
    outro.join();
    EXPECT_LT(std::chrono::steady_clock::now() - inicio, teste::prazo_teste(std::chrono::minutes(1)));
    EXPECT_EQ(plat::sinal_recebido(), SIGINT);
    EXPECT_EQ(g_gancho_recebeu.load(), SIGINT);
    EXPECT_FALSE(plat::esperar(teste::prazo_teste(std::chrono::minutes(5))));

    EXPECT_TRUE(plat::windows::ao_evento_do_console(CTRL_BREAK_EVENT));
    EXPECT_EQ(plat::sinal_recebido(), SIGINT);
    EXPECT_TRUE(plat::windows::ao_evento_do_console(CTRL_CLOSE_EVENT));
    EXPECT_EQ(plat::sinal_recebido(), SIGTERM);
    EXPECT_EQ(g_gancho_recebeu.load(), SIGTERM);

    // The C runtime's signals too, more than once.
    for (int sinal : {SIGINT, SIGTERM, SIGINT}) {
        std::raise(sinal);
        EXPECT_EQ(plat::sinal_recebido(), sinal);
        EXPECT_EQ(g_gancho_recebeu.load(), sinal);
    }
}

// The collector lock cannot be moved from under its holder: no other open
// may delete or rename the file while it is held (a user who may delete
// files of the data folder included), and the file stays in its place.
TEST(TravaDoColetor, ArquivoPresoNaoPodeSerApagadoNemRenomeado) {
    using D = plat::TravaDoColetor::Desfecho;
    PastaTemporaria pasta;
    const fs::path caminho = pasta.caminho / "coletor.lock";
    auto trava = plat::travar_coletor(pasta.caminho, "coletor.lock");
    ASSERT_EQ(trava.desfecho, D::Obtida) << trava.motivo;
    HANDLE h = CreateFileW(caminho.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, FILE_FLAG_OPEN_REPARSE_POINT, nullptr);
    EXPECT_EQ(h, INVALID_HANDLE_VALUE);
    EXPECT_EQ(GetLastError(), static_cast<DWORD>(ERROR_SHARING_VIOLATION));
    if (h != INVALID_HANDLE_VALUE) CloseHandle(h);
    EXPECT_FALSE(MoveFileExW(caminho.c_str(), (pasta.caminho / ".x").c_str(), 0));
    EXPECT_FALSE(DeleteFileW(caminho.c_str()));
    EXPECT_TRUE(fs::exists(caminho));
    EXPECT_EQ(plat::travar_coletor(pasta.caminho, "coletor.lock").desfecho, D::Ocupada);
    // Readers that share deletion, as agents of earlier versions open it,
    // may still open it.
    HANDLE leitor = CreateFileW(caminho.c_str(), GENERIC_READ, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE,
                                nullptr, OPEN_EXISTING, 0, nullptr);
    EXPECT_NE(leitor, INVALID_HANDLE_VALUE);
    if (leitor != INVALID_HANDLE_VALUE) CloseHandle(leitor);
    trava = plat::TravaDoColetor{};
    EXPECT_TRUE(DeleteFileW(caminho.c_str()));
}

// A file that another program keeps open with the right to delete it is a
// lock that cannot be used: not taken, and said so.
TEST(TravaDoColetor, ArquivoAbertoComDireitoDeApagarEInutilizavel) {
    using D = plat::TravaDoColetor::Desfecho;
    PastaTemporaria pasta;
    const fs::path caminho = pasta.caminho / "coletor.lock";
    escrever(caminho, "");
    HANDLE h = CreateFileW(caminho.c_str(), DELETE, FILE_SHARE_READ | FILE_SHARE_WRITE | FILE_SHARE_DELETE, nullptr,
                           OPEN_EXISTING, 0, nullptr);
    ASSERT_NE(h, INVALID_HANDLE_VALUE);
    auto trava = plat::travar_coletor(pasta.caminho, "coletor.lock");
    EXPECT_EQ(trava.desfecho, D::Inutilizavel);
    EXPECT_NE(trava.motivo.find("coletor.lock"), std::string::npos) << trava.motivo;
    CloseHandle(h);
    EXPECT_EQ(plat::travar_coletor(pasta.caminho, "coletor.lock").desfecho, D::Obtida);
}

// The data folder held while it is used: no one may rename or delete it (and
// put a junction in its place) meanwhile, every agent may hold it at once,
// and a junction in its place is refused.
TEST(PastaPresa, NaoPodeSerRenomeadaNemApagadaEnquantoPresa) {
    PastaTemporaria raiz;
    const fs::path pasta = raiz.caminho / "dados";
    fs::create_directory(pasta);
    {
        auto presa = plat::windows::prender_pasta(pasta);
        ASSERT_TRUE(presa) << presa.falha().mensagem;
        auto outra = plat::windows::prender_pasta(pasta);
        EXPECT_TRUE(outra) << (outra ? "" : outra.falha().mensagem);
        EXPECT_FALSE(MoveFileExW(pasta.c_str(), (raiz.caminho / "movida").c_str(), 0));
        EXPECT_FALSE(RemoveDirectoryW(pasta.c_str()));
        EXPECT_TRUE(fs::is_directory(pasta));
        // Its files are written all the same.
        EXPECT_TRUE(plat::substituir_arquivo(pasta / "config.ini", "x"));
    }
    EXPECT_TRUE(MoveFileExW(pasta.c_str(), (raiz.caminho / "movida").c_str(), 0));
    if (!criar_juncao(pasta, raiz.caminho / "movida")) {
        std::printf("[ PULADO   ] junção: este sistema de arquivos não o permite\n");
        return;
    }
    auto juncao = plat::windows::prender_pasta(pasta);
    ASSERT_FALSE(juncao);
    EXPECT_NE(juncao.falha().mensagem.find("é um link"), std::string::npos) << juncao.falha().mensagem;
}

}  // namespace
