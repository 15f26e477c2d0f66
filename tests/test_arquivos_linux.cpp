// The data folder's files when things go wrong: a writer killed at any
// moment while it replaces the cache and config.ini, a link put in place of
// a file, a file system that is full, and a data folder that cannot be
// written.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/mount.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <fstream>
#include <functional>
#include <random>
#include <sstream>
#include <thread>

#include "apoio/interpretador_teste.h"
#include "apoio/servidor_teste.h"
#include "arquivo_log.h"
#include "core/assinatura.h"
#include "core/interpretador.h"
#include "core/nucleo.h"
#include "core/versao.h"
#include "platform/plataforma.h"
#include "settings/config.h"
#include "tray/laco.h"
#include "valores.h"
#include "valores_teste.h"

namespace fs = std::filesystem;
using namespace agente;

namespace {

using teste::ler;

std::string core(const std::string& versao, size_t enchimento = 0) {
    return "VERSAO = '" + versao + "'\n" + std::string(enchimento, '#') +
           "\ndef run_cycle(cfg, _log):\n    _log('núcleo " + versao + "')\n    return {'enviados': 1}\n";
}

// Temporary files of writers in the folder.
int temporarios(const fs::path& pasta) {
    int n = 0;
    for (const auto& e : fs::directory_iterator(pasta))
        if (e.path().filename().string().find(".novo-") != std::string::npos) ++n;
    return n;
}

// The cache as a reader finds it: its text when it parses and verifies.
std::optional<std::string> cache_verificado() {
    auto c = interpretar_cache(ler(caminho_cache()));
    if (!c || !verificar_assinatura(c->texto, c->assinatura, valores::chave_publica())) return std::nullopt;
    return c->texto;
}

// config.ini as a reader finds it: the plain token when the whole file is there.
std::optional<std::string> token_lido() {
    auto cfg = ler_ini(ler(caminho_config()));
    if (!cfg) return std::nullopt;
    for (const auto& e : CONFIG_GRAVADA)
        if (!cfg.valor().valor(e.secao, e.chave)) return std::nullopt;
    auto token = cfg.valor().valor("servidor", "token");
    return plataforma::desproteger(*token);
}

class Arquivos : public ::testing::Test {
protected:
    void SetUp() override {
        raiz = teste::pasta_temporaria();
        setenv("PROGRAMDATA", raiz.c_str(), 1);
        valores::definir_servidor_url_teste("https://127.0.0.1:9");
    }
    fs::path raiz;
};

// A writer that replaces the cache and config.ini again and again, killed
// with SIGKILL at a random moment, 1,000 times: after each kill both files
// are whole (the old or the new one), the cache verifies, and the temporary
// files of killed writers do not pile up.
TEST_F(Arquivos, EscritorMortoAQualquerMomento) {
    const std::string textos[2] = {core("1.0", 20000), core("2.0", 40000)};
    const CoreCache caches[2] = {{textos[0], teste::assinar(textos[0])}, {textos[1], teste::assinar(textos[1])}};
    const std::string tokens[2] = {"tok-antigo", "tok-novo-mais-longo"};
    ASSERT_TRUE(plataforma::substituir_arquivo(caminho_cache(), formatar_cache(caches[0])));
    ASSERT_TRUE(gravar_config(tokens[0]));
    const fs::path pasta = base_dir();

    std::mt19937 rng(4242);
    std::uniform_int_distribution<int> espera_us(0, 4000);
    int max_temporarios = 0;
    for (int i = 0; i < 1000; ++i) {
        pid_t filho = ::fork();
        ASSERT_GE(filho, 0);
        if (filho == 0) {
            for (unsigned n = 0;; ++n) {
                (void)plataforma::substituir_arquivo(caminho_cache(), formatar_cache(caches[n % 2]));
                (void)gravar_config(tokens[n % 2]);
            }
        }
        std::this_thread::sleep_for(std::chrono::microseconds(espera_us(rng)));
        ::kill(filho, SIGKILL);
        int status = 0;
        ASSERT_EQ(::waitpid(filho, &status, 0), filho);

        auto texto = cache_verificado();
        ASSERT_TRUE(texto) << "volta " << i;
        ASSERT_TRUE(*texto == textos[0] || *texto == textos[1]) << "volta " << i;
        auto token = token_lido();
        ASSERT_TRUE(token) << "volta " << i;
        ASSERT_TRUE(*token == tokens[0] || *token == tokens[1]) << "volta " << i;
        max_temporarios = std::max(max_temporarios, temporarios(pasta));
    }
    // Each write removes the temporaries that dead writers left for its
    // target: at most the last killed writer's, one per file.
    EXPECT_LE(max_temporarios, 2);
    ASSERT_TRUE(plataforma::substituir_arquivo(caminho_cache(), formatar_cache(caches[1])));
    ASSERT_TRUE(gravar_config(tokens[1]));
    EXPECT_EQ(temporarios(pasta), 0);
}

// A temporary file of a writer that is still running is left alone.
TEST_F(Arquivos, TemporarioDeEscritorVivoFica) {
    const fs::path pasta = base_dir();
    const fs::path vivo = pasta / ".config.ini.novo-vivo01";
    const fs::path morto = pasta / ".config.ini.novo-morto1";
    std::ofstream(vivo) << "x";
    std::ofstream(morto) << "x";
    int fd = ::open(vivo.c_str(), O_RDONLY);
    ASSERT_GE(fd, 0);
    ASSERT_EQ(::flock(fd, LOCK_EX), 0);
    // The lock belongs to this open file: the writer's own open sees it.
    EXPECT_TRUE(gravar_config("tok"));
    EXPECT_TRUE(fs::exists(vivo));
    EXPECT_FALSE(fs::exists(morto));
    ::close(fd);
}

// A small tmpfs mounted on the data folder's root; nothing when this machine
// does not let the test mount one.
class SistemaDeArquivos {
public:
    explicit SistemaDeArquivos(const fs::path& ponto, const char* tamanho) : m_ponto(ponto) {
        std::string opcoes = std::string("size=") + tamanho + ",mode=0755";
        m_montado = ::mount("tmpfs", ponto.c_str(), "tmpfs", 0, opcoes.c_str()) == 0;
    }
    ~SistemaDeArquivos() {
        if (m_montado) ::umount2(m_ponto.c_str(), MNT_DETACH);
    }
    bool montado() const { return m_montado; }
    bool somente_leitura() { return ::mount("tmpfs", m_ponto.c_str(), "tmpfs", MS_REMOUNT | MS_RDONLY, nullptr) == 0; }

private:
    fs::path m_ponto;
    bool m_montado = false;
};

struct Antes {
    std::string config, cache;
};

// config.ini and a verified cache of core 1.0, as a working agent has them.
Antes preparar(teste::ServidorTeste& servidor) {
    servidor.servir_core(core("1.0"), "1.0");
    const Configuracao cfg = teste::config_do_servidor(servidor.url(), "tok");
    EXPECT_TRUE(baixar_core(cfg, [](const std::string&) {}).valor());
    EXPECT_TRUE(gravar_config("tok"));
    return {ler(caminho_config()), ler(caminho_cache())};
}

// What must hold when the data folder refuses writes with `erro`: the exact
// lines, the old files intact, no temporary left, and the cycle runs the
// newer core the server sent, saying that the cache could not take it; every
// cycle tries the write again, and once `liberar` (when given) makes room, the
// cache is the new core.
void conferir_sem_gravacao(teste::ServidorTeste& servidor, const Antes& antes, const std::string& erro,
                           const std::function<void()>& liberar = {}) {
    const std::string cache = caminho_cache().string();
    auto gravado = gravar_config("tok-novo");
    ASSERT_FALSE(gravado);
    EXPECT_EQ(gravado.falha().mensagem, "não foi possível gravar " + caminho_config().string() + ": " + erro);
    EXPECT_FALSE(gravar_flag());

    servidor.servir_core(core("2.0"), "2.0");
    const Configuracao cfg = teste::config_do_servidor(servidor.url(), "tok");
    for (int ciclo = 0; ciclo < 2; ++ciclo) {
        SCOPED_TRACE(ciclo);
        std::vector<std::string> linhas;
        auto r = rodar_ciclo(cfg, [&](const std::string& l) { linhas.push_back(l); });
        ASSERT_TRUE(r);
        EXPECT_EQ(linhas, (std::vector<std::string>{"núcleo recebido do servidor (v2.0), mas o cache não foi gravado "
                                                    "(não foi possível gravar " +
                                                        cache + ": " + erro + ")",
                                                    "núcleo 2.0"}));
        EXPECT_EQ(r.valor().enviados, "1");
        EXPECT_EQ(ler(caminho_config()), antes.config);
        EXPECT_EQ(ler(caminho_cache()), antes.cache);
        EXPECT_EQ(temporarios(base_dir()), 0);
    }
    auto lido = ler_config_silencioso();
    ASSERT_TRUE(lido);
    EXPECT_EQ(lido->valor("servidor", "token"), "tok");
    if (!liberar) return;
    liberar();
    std::vector<std::string> linhas;
    ASSERT_TRUE(rodar_ciclo(cfg, [&](const std::string& l) { linhas.push_back(l); }));
    EXPECT_EQ(linhas, (std::vector<std::string>{"núcleo atualizado do servidor (v2.0)", "núcleo 2.0"}));
    EXPECT_EQ(interpretar_cache(ler(caminho_cache()))->texto, core("2.0"));
}

// The mode of the replaced file, when one was there: only its read and write
// bits, only from a regular file, never less than the owner's read and write
// and the group's read; what a link points at is never touched.
TEST_F(Arquivos, ModoDoSubstituidoSemSeguirLinks) {
    const fs::path pasta = raiz / "modos";
    fs::create_directories(pasta);
    const fs::path alvo = pasta / "alvo";
    struct Caso {
        const char* nome;
        std::function<void(const fs::path&)> preparar;
        mode_t esperado;
    };
    auto arquivo_com = [&](mode_t modo) {
        return [modo](const fs::path& p) {
            teste::escrever(p, "antigo");
            ASSERT_EQ(::chmod(p.c_str(), modo), 0);
        };
    };
    auto link_para = [&](mode_t modo) {
        return [&alvo, modo](const fs::path& p) {
            teste::escrever(alvo, "alvo");
            ASSERT_EQ(::chmod(alvo.c_str(), modo), 0);
            fs::create_symlink(alvo, p);
        };
    };
    const Caso casos[] = {
        {"nenhum", [](const fs::path&) {}, 0644},
        {"0644", arquivo_com(0644), 0644},
        {"0664", arquivo_com(0664), 0664},
        {"0600", arquivo_com(0600), 0640},
        {"set-uid 04755", arquivo_com(04755), 0644},
        {"set-gid e sticky 03775", arquivo_com(03775), 0664},
        {"link para set-uid 04755", link_para(04755), 0644},
        {"link para 0600", link_para(0600), 0644},
        {"link quebrado", [&](const fs::path& p) { fs::create_symlink(pasta / "nao-existe", p); }, 0644},
    };
    for (const Caso& c : casos) {
        SCOPED_TRACE(c.nome);
        const fs::path destino = pasta / "config.ini";
        fs::remove(destino);
        fs::remove(alvo);
        c.preparar(destino);
        struct stat alvo_antes {};
        const bool havia_alvo = ::stat(alvo.c_str(), &alvo_antes) == 0;
        ASSERT_TRUE(plataforma::substituir_arquivo(destino, "novo"));
        struct stat st {};
        ASSERT_EQ(::lstat(destino.c_str(), &st), 0);
        EXPECT_TRUE(S_ISREG(st.st_mode));
        EXPECT_EQ(st.st_mode & 07777, c.esperado);
        EXPECT_EQ(ler(destino), "novo");
        if (havia_alvo) {
            struct stat alvo_depois {};
            ASSERT_EQ(::stat(alvo.c_str(), &alvo_depois), 0);
            EXPECT_EQ(alvo_depois.st_mode, alvo_antes.st_mode);
            EXPECT_EQ(ler(alvo), "alvo");
        }
    }
}

TEST_F(Arquivos, SistemaDeArquivosCheio) {
    SistemaDeArquivos fs_pequeno(raiz, "256k");
    if (!fs_pequeno.montado()) GTEST_SKIP() << "não foi possível montar um tmpfs aqui (é preciso ser root)";
    teste::ServidorTeste servidor;
    const Antes antes = preparar(servidor);
    {
        std::ofstream enchimento(base_dir() / "enchimento", std::ios::binary);
        const std::string bloco(4096, 'x');
        while (enchimento.write(bloco.data(), bloco.size()) && enchimento.flush()) {
        }
    }
    conferir_sem_gravacao(servidor, antes, "No space left on device", [] { fs::remove(base_dir() / "enchimento"); });
}

TEST_F(Arquivos, PastaDeDadosSomenteLeitura) {
    SistemaDeArquivos fs_pequeno(raiz, "1m");
    if (!fs_pequeno.montado()) GTEST_SKIP() << "não foi possível montar um tmpfs aqui (é preciso ser root)";
    teste::ServidorTeste servidor;
    const Antes antes = preparar(servidor);
    ASSERT_TRUE(fs_pequeno.somente_leitura());
    conferir_sem_gravacao(servidor, antes, "Read-only file system");
}

// --- What another account may put in the data folder ----------------------------

// Every account of the group writes the data folder. What one of them puts at
// a file's name (or in the folder's place) must never lead another's agent to
// a file elsewhere: the file outside stays as it was, nothing is made outside,
// and the agent goes on where it can.
enum class Forma { LinkParaFora, LinkQuebrado, LinkFisico, Pasta, Fifo };

struct Fora {
    fs::path pasta, alvo, ausente;
};

// A folder beside the data folder with one file in it ("the other account's").
Fora preparar_fora(const fs::path& raiz) {
    Fora f{raiz / "outra-conta", raiz / "outra-conta" / "arquivo", raiz / "outra-conta" / "nao-existe"};
    fs::create_directories(f.pasta);
    teste::escrever(f.alvo, "de fora\n");
    return f;
}

void por_no_lugar(Forma forma, const fs::path& nome, const Fora& fora) {
    std::error_code ec;
    fs::remove_all(nome, ec);
    switch (forma) {
        case Forma::LinkParaFora:
            fs::create_symlink(fora.alvo, nome);
            break;
        case Forma::LinkQuebrado:
            fs::create_symlink(fora.ausente, nome);
            break;
        case Forma::LinkFisico:
            fs::create_hard_link(fora.alvo, nome);
            break;
        case Forma::Pasta:
            fs::create_directories(nome);
            break;
        case Forma::Fifo:
            ASSERT_EQ(::mkfifo(nome.c_str(), 0666), 0);
            break;
    }
}

void conferir_fora_intacto(const Fora& fora) {
    EXPECT_EQ(ler(fora.alvo), "de fora\n");
    std::vector<fs::path> presentes;
    for (const auto& e : fs::directory_iterator(fora.pasta)) presentes.push_back(e.path());
    EXPECT_EQ(presentes, std::vector<fs::path>{fora.alvo});
}

TEST_F(Arquivos, ArquivosQueOutraContaPreparou) {
    teste::ServidorTeste servidor;
    servidor.servir_core(core("2.0"), "2.0");
    const Configuracao cfg = teste::config_do_servidor(servidor.url(), "tok");
    const Fora fora = preparar_fora(raiz);
    const fs::path pasta_log = raiz / "log-da-conta";
    fs::create_directories(pasta_log);

    struct FormaCaso {
        Forma forma;
        const char* nome;
        const char* motivo;  // why a read refuses it
    };
    const FormaCaso formas[] = {
        {Forma::LinkParaFora, "link para fora", "é um link"},
        {Forma::LinkQuebrado, "link quebrado", "é um link"},
        {Forma::LinkFisico, "link físico", "tem outro nome (link físico)"},
        {Forma::Pasta, "pasta", "é uma pasta"},
        {Forma::Fifo, "fifo", "não é um arquivo comum"},
    };
    for (const auto& f : formas) {
        SCOPED_TRACE(f.nome);
        const bool substituivel = f.forma != Forma::Pasta;
        {
            SCOPED_TRACE("config.ini");
            por_no_lugar(f.forma, caminho_config(), fora);
            std::vector<std::string> linhas;
            Configuracao lida = carregar_config([&](const std::string& l) { linhas.push_back(l); });
            EXPECT_TRUE(lida.secoes().empty());
            EXPECT_EQ(linhas, std::vector<std::string>{"config.ini não pode ser lido (não foi possível abrir " +
                                                       caminho_config().string() + ": " + f.motivo +
                                                       "); usando configuração vazia"});
            auto silencioso = ler_config_silencioso();
            ASSERT_TRUE(silencioso);
            EXPECT_TRUE(silencioso->secoes().empty());
            // Saving always writes: a folder or a pipe is first renamed
            // aside, in the same folder, and the outcome says so.
            const bool afastado = f.forma == Forma::Pasta || f.forma == Forma::Fifo;
            auto gravado = gravar_config("tok");
            ASSERT_TRUE(gravado) << gravado.falha().mensagem;
            EXPECT_EQ(ler_config_silencioso()->valor("servidor", "token"), "tok");
            std::vector<fs::path> ao_lado;
            for (const auto& e : fs::directory_iterator(base_dir()))
                if (e.path().filename().string().starts_with("config.ini.antigo-")) ao_lado.push_back(e.path());
            if (afastado) {
                ASSERT_EQ(ao_lado.size(), 1u);
                EXPECT_EQ(gravado.valor(), aviso_config_afastado(ao_lado[0]));
                EXPECT_EQ(fs::symlink_status(ao_lado[0]).type(),
                          f.forma == Forma::Pasta ? fs::file_type::directory : fs::file_type::fifo);
                fs::remove_all(ao_lado[0]);
            } else {
                EXPECT_TRUE(ao_lado.empty());
                EXPECT_EQ(gravado.valor(), "");
            }
            conferir_fora_intacto(fora);
        }
        {
            SCOPED_TRACE("cache");
            por_no_lugar(f.forma, caminho_cache(), fora);
            EXPECT_FALSE(ler_texto_cache());
            EXPECT_EQ(versao_core_local(), VERSAO_SEM_CACHE);
            std::vector<std::string> linhas;
            auto r = rodar_ciclo(cfg, [&](const std::string& l) { linhas.push_back(l); });
            ASSERT_TRUE(r);
            EXPECT_EQ(r.valor().enviados, "1");
            ASSERT_EQ(linhas.size(), 2u);
            if (substituivel) {
                EXPECT_EQ(linhas[0], "núcleo atualizado do servidor (v2.0)");
                EXPECT_EQ(cache_verificado(), core("2.0"));
            } else {
                EXPECT_EQ(linhas[0],
                          "núcleo recebido do servidor (v2.0), mas o cache não foi gravado (não foi "
                          "possível gravar " +
                              caminho_cache().string() + ": Is a directory)");
            }
            EXPECT_EQ(linhas[1], "núcleo 2.0");
            conferir_fora_intacto(fora);
        }
        {
            SCOPED_TRACE("flag");
            por_no_lugar(f.forma, caminho_flag(), fora);
            EXPECT_EQ(bool(gravar_flag()), substituivel);
            if (substituivel) EXPECT_EQ(ler(caminho_flag()), "1");
            conferir_fora_intacto(fora);
        }
        {
            SCOPED_TRACE("agente.log");
            const fs::path log = pasta_log / NOME_ARQUIVO_LOG;
            por_no_lugar(f.forma, log, fora);
            gravar_no_arquivo_log(pasta_log, "[10:00:00] linha");
            EXPECT_FALSE(fs::is_regular_file(fs::symlink_status(log)) && f.forma != Forma::LinkFisico);
            EXPECT_FALSE(fs::exists(pasta_log / NOME_ARQUIVO_LOG_ANTERIOR));
            conferir_fora_intacto(fora);
        }
        std::error_code ec;
        for (const auto& p : {caminho_config(), caminho_cache(), caminho_flag()}) fs::remove_all(p, ec);
    }
}

// The data folder itself made a link (to another account's folder, or to
// nowhere): refused by every reader and writer and by the cycle, with the same
// line; nothing is asked of the server, nothing written where it leads.
TEST_F(Arquivos, PastaDeDadosQueEhUmLink) {
    teste::ServidorTeste servidor;
    servidor.servir_core(core("2.0"), "2.0");
    const Configuracao cfg = teste::config_do_servidor(servidor.url(), "tok");
    const Fora fora = preparar_fora(raiz);
    const fs::path pasta = raiz / NOME_PASTA_DADOS;
    for (const fs::path& destino : {fora.pasta, fora.ausente}) {
        SCOPED_TRACE(destino);
        std::error_code ec;
        fs::remove_all(pasta, ec);
        fs::create_symlink(destino, pasta);
        EXPECT_EQ(base_dir(), pasta);
        const std::string motivo = "a pasta de dados não pode ser usada: a pasta " + pasta.string() + " é um link";
        auto verificada = verificar_pasta_de_dados();
        ASSERT_FALSE(verificada);
        EXPECT_EQ(verificada.falha().mensagem, motivo);

        std::vector<std::string> linhas;
        const agente::FuncaoLog log = [&](const std::string& l) { linhas.push_back(l); };
        EXPECT_TRUE(carregar_config(log).secoes().empty());
        EXPECT_EQ(linhas,
                  std::vector<std::string>{"config.ini não pode ser lido (" + motivo + "); usando configuração vazia"});
        ASSERT_TRUE(ler_config_silencioso());
        EXPECT_TRUE(ler_config_silencioso()->secoes().empty());
        linhas.clear();
        auto r = rodar_ciclo(cfg, log);
        ASSERT_FALSE(r);
        EXPECT_EQ(r.falha().mensagem, motivo);
        EXPECT_TRUE(linhas.empty());
        auto gravado = gravar_config("tok");
        ASSERT_FALSE(gravado);
        EXPECT_EQ(gravado.falha().mensagem, motivo);
        EXPECT_FALSE(gravar_flag());
        EXPECT_FALSE(ler_texto_cache());
        EXPECT_EQ(servidor.pedidos().size(), 0u);
        conferir_fora_intacto(fora);
    }
}

// --- Two agents, one data folder ------------------------------------------------

// What the settings window does when the user saves a token and updates the
// core: config.ini, the cache and the flag file, again and again, from a
// process of its own, until it is killed.
pid_t janela_de_configuracao(const std::string& url) {
    pid_t filho = ::fork();
    if (filho != 0) return filho;
    const Configuracao cfg = teste::config_do_servidor(url, "tok");
    for (unsigned n = 0;; ++n) {
        if (!gravar_config(n % 2 ? "tok-a" : "tok-b")) _exit(2);
        (void)baixar_core(cfg, [](const std::string&) {});
        if (!gravar_flag()) _exit(3);
        ::usleep(2000);
    }
}

// The tray's loop with its real settings reader, cycle and flag file, and
// waits of 5 ms instead of 2 s, while a settings-window process rewrites
// config.ini, the cache and the flag file: no pass finds a torn config.ini,
// every cycle downloads or runs the core, and the flag keeps ending waits.
TEST_F(Arquivos, BandejaEJanelaDeConfiguracaoNaMesmaPasta) {
    teste::ServidorTeste servidor;
    servidor.servir_core(core("1.0"), "1.0");
    valores::definir_servidor_url_teste(servidor.url());
    ASSERT_TRUE(gravar_config("tok-a"));
    pid_t janela = janela_de_configuracao(servidor.url());

    EstadoCompartilhado c;
    c.flag_path = caminho_flag();
    int sem_config = 0, ciclos = 0;
    std::vector<std::string> problemas;
    DependenciasLaco deps = dependencias_padrao();
    deps.ler_config = [&] {
        auto cfg = ler_config_silencioso();
        if (!cfg) ++sem_config;
        return cfg;
    };
    deps.rodar_ciclo = [&](const Configuracao& cfg, const FuncaoLog&) {
        std::vector<std::string> linhas;
        auto r = rodar_ciclo(cfg, [&](const std::string& l) { linhas.push_back(l); });
        const std::vector<std::string> esperado{"núcleo atualizado do servidor (v1.0)", "núcleo 1.0"};
        if (!r || r.valor().erro || linhas != esperado) problemas.push_back(linhas.empty() ? "sem linhas" : linhas[0]);
        if (++ciclos == 150) c.parar.definir();
        return r;
    };
    deps.aguardar_passo = [](Evento& e) { return e.esperar(std::chrono::milliseconds(5)); };
    deps.pausar = [] { std::this_thread::sleep_for(std::chrono::milliseconds(5)); };
    const auto inicio = std::chrono::steady_clock::now();
    laco_bandeja(c, deps);
    const auto duracao = std::chrono::steady_clock::now() - inicio;

    ::kill(janela, SIGKILL);
    int status = 0;
    ::waitpid(janela, &status, 0);
    EXPECT_TRUE(WIFSIGNALED(status)) << "a janela terminou com " << WEXITSTATUS(status);
    EXPECT_EQ(sem_config, 0);
    EXPECT_EQ(ciclos, 150);
    EXPECT_TRUE(problemas.empty()) << problemas.size() << " ciclo(s), o primeiro: " << problemas.front();
    // With intervalo_min 60 each wait would take 1,800 steps: only the flag
    // files ended them.
    EXPECT_LT(duracao, teste::prazo_teste(std::chrono::seconds(120)));
    EXPECT_TRUE(cache_verificado());
}

// Two tray loops on one data folder and a writer leaving the flag file: each
// flag ends the wait of the loop that found it, and both loops go on.
TEST_F(Arquivos, DuasBandejasUmaFlag) {
    ASSERT_TRUE(gravar_config("tok"));
    std::atomic<int> flags{0};
    EstadoCompartilhado estados[2];
    std::atomic<int> ciclos[2] = {0, 0};
    std::atomic<int> passos[2] = {0, 0};
    std::vector<std::thread> lacos;
    for (int i = 0; i < 2; ++i) {
        estados[i].flag_path = caminho_flag();
        lacos.emplace_back([&, i] {
            DependenciasLaco deps = dependencias_padrao();
            deps.rodar_ciclo = [&, i](const Configuracao&, const FuncaoLog&) -> Resultado<ResultadoCiclo> {
                ++ciclos[i];
                return ResultadoCiclo{true, {}, "1", {}, {}};
            };
            deps.aguardar_passo = [&, i](Evento& e) {
                ++passos[i];
                return e.esperar(std::chrono::milliseconds(2));
            };
            deps.pausar = [] {};
            laco_bandeja(estados[i], deps);
        });
    }
    while (flags < 300) {
        if (!fs::exists(caminho_flag())) {
            ASSERT_TRUE(gravar_flag());
            ++flags;
        }
        std::this_thread::sleep_for(std::chrono::microseconds(500));
    }
    // The last flag is taken too, and its cycle has run.
    const auto limite = std::chrono::steady_clock::now() + teste::prazo_teste(std::chrono::seconds(10));
    while ((fs::exists(caminho_flag()) || ciclos[0] + ciclos[1] < 300 + 2) && std::chrono::steady_clock::now() < limite)
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    for (auto& e : estados) {
        e.parar.definir();
        e.coletar_agora.definir();
    }
    for (auto& t : lacos) t.join();
    EXPECT_FALSE(fs::exists(caminho_flag()));
    // Every flag was consumed (the writer waits for that), and the flags
    // started cycles in both loops, at most one a minute (30 steps of 2
    // seconds) in each.
    for (int i = 0; i < 2; ++i) {
        EXPECT_GT(ciclos[i], 1);
        EXPECT_LE(ciclos[i], 1 + passos[i] / 30 + 1) << passos[i];
    }
    for (auto& e : estados) EXPECT_EQ(e.estado.texto().find("Erro"), std::string::npos) << e.estado.texto();
    EXPECT_EQ(temporarios(base_dir()), 0);
}

}  // namespace

int main(int argc, char** argv) { return teste::rodar_testes_com_interpretador(argc, argv); }
