// The Linux platform layer: atomic replace, token protection, starting our
// own program, and Ctrl-C / SIGTERM.

#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <fstream>
#include <future>
#include <sstream>
#include <thread>

#include "apoio/servidor_teste.h"
#include "platform/plataforma.h"

namespace fs = std::filesystem;
namespace plat = agente::plataforma;
using namespace std::chrono_literals;

namespace {

using teste::ler;
using teste::escrever;
using teste::PastaTemporaria;
using teste::conteudo_da_pasta;

// Waits (boundedly) for a file that another process writes.
std::optional<std::string> aguardar_arquivo(const fs::path& p) {
    for (int i = 0; i < teste::prazo_teste_ms(400 * 50) / 50; ++i) {
        if (fs::exists(p)) {
            std::string t = ler(p);
            if (!t.empty() && t.back() == '\n') return t;
        }
        std::this_thread::sleep_for(50ms);
    }
    return std::nullopt;
}

TEST(SubstituirArquivo, TrocaOArquivoInteiroESemRestos) {
    PastaTemporaria pasta;
    const fs::path alvo = pasta.caminho / "config.ini";

    ASSERT_TRUE(plat::substituir_arquivo(alvo, "primeiro").ok());
    EXPECT_EQ(ler(alvo), "primeiro");
    EXPECT_EQ(fs::status(alvo).permissions() & fs::perms::others_read, fs::perms::others_read);

    ::chmod(alvo.c_str(), 0640);
    ASSERT_TRUE(plat::substituir_arquivo(alvo, "segundo, mais longo").ok());
    EXPECT_EQ(ler(alvo), "segundo, mais longo");
    EXPECT_EQ(fs::status(alvo).permissions(), static_cast<fs::perms>(0640));
    EXPECT_EQ(conteudo_da_pasta(pasta.caminho), std::vector<fs::path>{"config.ini"});
}

TEST(SubstituirArquivo, FalhaDeixaOAntigoESemTemporario) {
    PastaTemporaria pasta;
    // The target is a folder that is not empty: the rename fails.
    const fs::path alvo = pasta.caminho / "alvo";
    fs::create_directories(alvo / "dentro");

    auto r = plat::substituir_arquivo(alvo, "novo");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.falha().mensagem.find(alvo.string()), std::string::npos) << r.falha().mensagem;
    EXPECT_TRUE(fs::is_directory(alvo / "dentro"));
    EXPECT_EQ(conteudo_da_pasta(pasta.caminho), std::vector<fs::path>{"alvo"});

    EXPECT_FALSE(plat::substituir_arquivo(pasta.caminho / "nao-existe" / "x", "novo").ok());
}

TEST(Protecao, IdaEVolta) {
    for (const std::string& texto :
         std::vector<std::string>{"", "abc", "tøkên com espaço e % e ; e =", std::string(5000, 'z')}) {
        auto p = plat::proteger(texto);
        ASSERT_TRUE(p.ok()) << p.falha().mensagem;
        EXPECT_TRUE(plat::esta_protegido(p.valor()));
        EXPECT_EQ(p.valor().find(texto.empty() ? "\x01" : texto), std::string::npos);
        EXPECT_EQ(p.valor().find_first_of("\r\n \t"), std::string::npos);
        EXPECT_EQ(plat::desproteger(p.valor()), texto);
    }
}

TEST(Protecao, ValoresQueNaoSeDesprotegem) {
    const std::string bom = plat::proteger("segredo").valor();
    std::string adulterado = bom;
    adulterado[adulterado.size() - 3] = adulterado[adulterado.size() - 3] == 'A' ? 'B' : 'A';

    EXPECT_FALSE(plat::esta_protegido("segredo"));
    EXPECT_EQ(plat::desproteger("segredo"), std::nullopt);
    EXPECT_EQ(plat::desproteger(adulterado), std::nullopt);
    EXPECT_EQ(plat::desproteger(bom.substr(0, 30)), std::nullopt);
    EXPECT_EQ(plat::desproteger("lorva-protegido:1:"), std::nullopt);
    EXPECT_EQ(plat::desproteger("lorva-protegido:1:não é base64"), std::nullopt);
    // The form of another system is protected too, and does not unprotect here.
    const std::string de_outro_sistema = "lorva-protegido:dpapi:1:" + bom.substr(18);
    EXPECT_TRUE(plat::esta_protegido(de_outro_sistema));
    EXPECT_EQ(plat::desproteger(de_outro_sistema), std::nullopt);
}

TEST(Executavel, EOProprioPrograma) {
    const fs::path exe = plat::executavel();
    EXPECT_TRUE(exe.is_absolute());
    EXPECT_EQ(exe.filename(), "test_plataforma");
}

// A script that writes its pid and session to `saida` after a pause.
fs::path script_filho(const fs::path& pasta, const fs::path& saida) {
    const fs::path script = pasta / "filho.sh";
    escrever(script,
             "sleep 0.3\nset -- $(cat /proc/$$/stat | sed 's/.*) //')\n"
             "echo \"$$ $4 $2\" > " +
                 saida.string() + ".tmp\nmv " + saida.string() + ".tmp " + saida.string() + "\n");
    return script;
}

TEST(IniciarProcesso, FilhoSemZumbiEmSessaoPropria) {
    PastaTemporaria pasta;
    const fs::path saida = pasta.caminho / "saida";
    ASSERT_TRUE(plat::iniciar_processo("/bin/sh", script_filho(pasta.caminho, saida).string()).ok());

    // Nothing is left for this process to reap: no child, so no zombie.
    EXPECT_EQ(::waitpid(-1, nullptr, WNOHANG), -1);
    EXPECT_EQ(errno, ECHILD);

    auto linha = aguardar_arquivo(saida);
    ASSERT_TRUE(linha);
    long pid = 0, sessao = 0, pai = 0;
    std::istringstream(*linha) >> pid >> sessao >> pai;
    EXPECT_NE(sessao, ::getsid(0));
    EXPECT_NE(pai, ::getpid());
}

TEST(IniciarProcesso, FilhoSobreviveAoPai) {
    PastaTemporaria pasta;
    const fs::path saida = pasta.caminho / "saida";
    const fs::path script = script_filho(pasta.caminho, saida);
    pid_t pai = ::fork();
    ASSERT_GE(pai, 0);
    if (pai == 0) _exit(plat::iniciar_processo("/bin/sh", script.string()).ok() ? 0 : 1);
    int status = 0;
    ASSERT_EQ(::waitpid(pai, &status, 0), pai);
    ASSERT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
    // The parent is gone; the child still writes its line afterwards.
    EXPECT_TRUE(aguardar_arquivo(saida));
}

TEST(IniciarProcesso, ProgramaInexistenteEFalha) {
    PastaTemporaria pasta;
    auto r = plat::iniciar_processo(pasta.caminho / "nao-existe", "--config");
    ASSERT_FALSE(r.ok());
    EXPECT_NE(r.falha().mensagem.find("nao-existe"), std::string::npos);
}

std::atomic<int> g_gancho_recebeu{0};

TEST(Sinais, EsperarInterrompidoPorSinal) {
    EXPECT_TRUE(plat::esperar(20ms));

    plat::instalar_tratamento_de_sinais([](int s) { g_gancho_recebeu = s; });
    struct sigaction atual {};
    ::sigaction(SIGPIPE, nullptr, &atual);
    EXPECT_EQ(atual.sa_handler, SIG_IGN);
    EXPECT_EQ(plat::sinal_recebido(), 0);

    std::thread outro([] {
        std::this_thread::sleep_for(100ms);
        ::raise(SIGINT);
    });
    EXPECT_FALSE(plat::esperar(teste::prazo_teste(std::chrono::minutes(5))));
    outro.join();
    EXPECT_EQ(plat::sinal_recebido(), SIGINT);
    EXPECT_EQ(g_gancho_recebeu.load(), SIGINT);
    // A signal already received ends every later wait at once.
    EXPECT_FALSE(plat::esperar(teste::prazo_teste(std::chrono::minutes(5))));
}

// What another account may have put at the lock's path, beyond the portable
// cases: the lock cannot be had, and the failure says so at once (a pipe is
// never waited on). A file of another member of the group, mode 0600, is
// tried by an account that is not its owner: as root, a child that becomes
// another account; otherwise a file this account may not read.
TEST(TravaDeArquivo, LugaresHostisDoLinux) {
    struct Caso {
        const char* nome;
        void (*preparar)(const fs::path&);
    };
    // What each row leaves to check: the link's target untouched (not
    // created, not locked), or the pipe never waited on.
    const Caso casos[] = {
        {"link_para_arquivo",
         [](const fs::path& p) {
             escrever(p.parent_path() / "alvo", "");
             fs::create_symlink(p.parent_path() / "alvo", p);
         }},
        {"link_pendente", [](const fs::path& p) { fs::create_symlink(p.parent_path() / "alvo", p); }},
        {"fifo", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0666), 0); }},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        PastaTemporaria pasta;
        const auto caminho = pasta.caminho / "coletor.lock";
        const auto alvo = pasta.caminho / "alvo";
        caso.preparar(caminho);
        const bool alvo_existia = fs::exists(alvo);
        // An open that waits for the pipe's other end fails at its bound
        // (and is then released by a writer).
        auto pedido = std::async(std::launch::async, [&] { return plat::travar_arquivo(caminho); });
        if (pedido.wait_for(std::chrono::seconds(10)) != std::future_status::ready) {
            ADD_FAILURE() << "travar_arquivo esperou o outro lado do pipe";
            const int escritor = ::open(caminho.c_str(), O_WRONLY | O_CLOEXEC);
            if (escritor >= 0) ::close(escritor);
        }
        auto tentativa = pedido.get();
        ASSERT_FALSE(tentativa.ok());
        EXPECT_NE(tentativa.falha().mensagem.find(caminho.string()), std::string::npos);
        // The link was not followed: its target was neither created nor locked.
        EXPECT_EQ(fs::exists(alvo), alvo_existia);
        if (alvo_existia) {
            const int fd = ::open(alvo.c_str(), O_RDONLY | O_CLOEXEC);
            ASSERT_GE(fd, 0);
            EXPECT_EQ(::flock(fd, LOCK_EX | LOCK_NB), 0) << "o alvo do link ficou travado";
            ::close(fd);
        }
        // The pipe's descriptor was closed again: a writer finds no reader.
        if (fs::is_fifo(fs::symlink_status(caminho))) {
            EXPECT_LT(::open(caminho.c_str(), O_WRONLY | O_NONBLOCK | O_CLOEXEC), 0);
            EXPECT_EQ(errno, ENXIO);
        }
    }
}

// The collector lock is the folder's: a lock file that another member of
// the group made its own (mode 0600, tried by an account that is not its
// owner: as root, a child that becomes another account; otherwise mode 0000)
// keeps no one from collecting, and is left as it was. An agent of an earlier
// version, which locks only the file, still holds the lock against this one.
TEST(TravaDoColetor, ArquivoDeOutroMembroEVersaoAnterior) {
    using D = plat::TravaDoColetor::Desfecho;
    PastaTemporaria pasta;
    const auto caminho = pasta.caminho / "coletor.lock";
    escrever(caminho, "");
    ::chmod(caminho.c_str(), 0600);
    if (::geteuid() != 0) {
        ::chmod(caminho.c_str(), 0000);
        auto t = plat::travar_coletor(pasta.caminho, "coletor.lock");
        EXPECT_EQ(t.desfecho, D::Obtida) << t.motivo;
        EXPECT_EQ(plat::travar_coletor(pasta.caminho, "coletor.lock").desfecho, D::Ocupada);
    } else {
        ::chmod(pasta.caminho.c_str(), 0775);
        ASSERT_EQ(::chown(caminho.c_str(), 65534, 65534), 0);
        ASSERT_EQ(::chown(pasta.caminho.c_str(), 0, 65534), 0);
        pid_t filho = ::fork();
        ASSERT_GE(filho, 0);
        if (filho == 0) {
            if (::setgid(65534) != 0 || ::setuid(65533) != 0) ::_exit(3);
            auto t = plat::travar_coletor(pasta.caminho, "coletor.lock");
            ::_exit(t.desfecho == D::Obtida ? 0 : 1);
        }
        int status = 0;
        ASSERT_EQ(::waitpid(filho, &status, 0), filho);
        ASSERT_TRUE(WIFEXITED(status));
        EXPECT_EQ(WEXITSTATUS(status), 0);
    }
    struct stat st {};
    ASSERT_EQ(::lstat(caminho.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 07777, ::geteuid() == 0 ? 0600u : 0000u);

    ::chmod(caminho.c_str(), 0644);
    const int antiga = ::open(caminho.c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(antiga, 0);
    ASSERT_EQ(::flock(antiga, LOCK_EX | LOCK_NB), 0);
    EXPECT_EQ(plat::travar_coletor(pasta.caminho, "coletor.lock").desfecho, D::Ocupada);
    // The folder's lock was let go with the refusal.
    ::close(antiga);
    EXPECT_EQ(plat::travar_coletor(pasta.caminho, "coletor.lock").desfecho, D::Obtida);
}

}  // namespace
