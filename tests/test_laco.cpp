// The tray's collection loop, run with a scripted config.ini and cycle and
// with waits that return at once: each case states what happens at each pass
// and checks the order of cycles, pauses and waits, and the status texts.
//
// The trace: "C" a cycle, "Z" the pause of "Configure o token", "E{n}" the
// wait after a cycle with the number of 2-second steps it took (E0: ended
// before its first step, by the flag file or by "Sair").

#include <chrono>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>

#include "apoio/servidor_teste.h"
#include "platform/plataforma.h"
#include "settings/config.h"
#include "tray/laco.h"

// GCC 12 warns about designated initializers that leave members to their
// defaults, which is how the passes below are meant to read.
#pragma GCC diagnostic ignored "-Wmissing-field-initializers"

namespace {

using namespace agente;
namespace fs = std::filesystem;

// What one pass meets.
struct Passo {
    bool sem_config = false;                   // config.ini absent or unreadable
    std::optional<std::string> intervalo_cfg;  // coleta/intervalo_min; absent when nothing
    Resultado<ResultadoCiclo> resultado = ResultadoCiclo{true, {}, "3", {}, {}};
    bool coletar = false;              // "Coletar agora" during the cycle (or pause)
    bool flag = false;                 // another process leaves the flag file meanwhile
    std::optional<int> sair_no_passo;  // "Sair" during the wait, at this step
};

ResultadoCiclo resultado_core(std::optional<Resultado<long>> intervalo, std::string enviados = "3") {
    return ResultadoCiclo{true, {}, std::move(enviados), std::move(intervalo), {}};
}

struct Caso {
    const char* nome;
    bool flag_no_inicio;
    std::vector<Passo> passos;  // after the last pass the script sets parar
    std::string rastro;
    std::vector<std::string> status;  // after each pass
};

class Roteiro {
public:
    explicit Roteiro(std::vector<Passo> passos) : m_passos(std::move(passos)) {
        c.flag_path = teste::pasta_temporaria() / FLAG;
    }

    EstadoCompartilhado c;

    DependenciasLaco dependencias() {
        DependenciasLaco d;
        d.ler_config = [this]() -> std::optional<Configuracao> {
            fechar_espera();
            if (m_lidos > 0) status.push_back(c.estado.texto());
            if (m_lidos == m_passos.size()) {
                c.parar.definir();
                return std::nullopt;
            }
            const Passo& p = m_passos[m_lidos++];
            if (p.sem_config) return std::nullopt;
            Configuracao cfg;
            cfg.definir("servidor", "url", "https://127.0.0.1:1");
            cfg.definir("servidor", "token", "t");
            if (p.intervalo_cfg) cfg.definir("coleta", "intervalo_min", *p.intervalo_cfg);
            return cfg;
        };
        d.rodar_ciclo = [this](const Configuracao&, const FuncaoLog&) {
            rastro += " C";
            const Passo& p = atual();
            agir(p);
            m_passos_na_espera = 0;
            m_em_espera = true;
            return p.resultado;
        };
        d.hora_minuto = [] { return std::string("09:05"); };
        d.aguardar_passo = [this](Evento& coletar_agora) {
            ++m_passos_na_espera;
            const Passo& p = atual();
            if (p.sair_no_passo && *p.sair_no_passo == m_passos_na_espera) {
                c.parar.definir();
                c.coletar_agora.definir();
            }
            return coletar_agora.esperar(std::chrono::milliseconds(0));
        };
        d.pausar = [this] {
            if (c.parar.definido()) return;
            rastro += " Z";
            agir(atual());
        };
        return d;
    }

    std::optional<int> rodar() {
        auto saida = laco_bandeja(c, dependencias());
        fechar_espera();
        return saida;
    }

    void criar_flag() { std::ofstream(c.flag_path) << "1"; }

    std::string rastro;
    std::vector<std::string> status;

private:
    const Passo& atual() const { return m_passos[m_lidos - 1]; }

    void agir(const Passo& p) {
        if (p.coletar) c.coletar_agora.definir();
        if (p.flag) criar_flag();
    }

    void fechar_espera() {
        if (!m_em_espera) return;
        rastro += " E" + std::to_string(m_passos_na_espera);
        m_em_espera = false;
    }

    std::vector<Passo> m_passos;
    size_t m_lidos = 0;
    int m_passos_na_espera = 0;
    bool m_em_espera = false;
};

const Falha falha_conversao{Etapa::Python, "invalid literal for int() with base 10: 'x'"};

// A core that asks the interpreter to end.
ResultadoCiclo saida_core(int status) {
    ResultadoCiclo r;
    r.saida = status;
    return r;
}

const std::vector<Caso> casos = {
    {"sem_intervalo_espera_uma_hora", false, {{}}, " C E1800", {"09:05 — 3 enviada(s)"}},
    {"intervalo_da_config", false, {{.intervalo_cfg = "5"}}, " C E150", {"09:05 — 3 enviada(s)"}},
    {"config_zero_espera_60s", false, {{.intervalo_cfg = "0"}}, " C E30", {"09:05 — 3 enviada(s)"}},
    {"config_negativo_espera_60s", false, {{.intervalo_cfg = "-4"}}, " C E30", {"09:05 — 3 enviada(s)"}},
    {"config_invalido_usa_60_e_avisa",
     false,
     {{.intervalo_cfg = "dez"}},
     " C E1800",
     {"09:05 — 3 enviada(s) (intervalo_min inválido; usando 60)"}},
    {"config_invalido_mas_o_core_da_o_intervalo",
     false,
     {{.intervalo_cfg = "dez", .resultado = resultado_core(2L)}},
     " C E60",
     {"09:05 — 3 enviada(s)"}},
    {"core_muda_so_esta_espera",
     false,
     {{.intervalo_cfg = "5", .resultado = resultado_core(2L)}, {.intervalo_cfg = "5"}},
     " C E60 C E150",
     {"09:05 — 3 enviada(s)", "09:05 — 3 enviada(s)"}},
    // The text "0" converts to 0; a negative number is taken as is.
    {"core_zero_ou_negativo_espera_60s",
     false,
     {{.intervalo_cfg = "5", .resultado = resultado_core(0L)},
      {.intervalo_cfg = "5", .resultado = resultado_core(-2L)}},
     " C E30 C E30",
     {"09:05 — 3 enviada(s)", "09:05 — 3 enviada(s)"}},
    // The number 0 is not truthy: the core layer gives no intervalo_min.
    {"core_sem_intervalo_vale_a_config",
     false,
     {{.intervalo_cfg = "5", .resultado = resultado_core(std::nullopt)}},
     " C E150",
     {"09:05 — 3 enviada(s)"}},
    {"core_intervalo_inconversivel_e_erro",
     false,
     {{.intervalo_cfg = "5", .resultado = resultado_core(falha_conversao)}},
     " C E150",
     {"Erro: invalid literal for int() with base 10: 'x'"}},
    {"sem_mapeamento_conta_zero",
     false,
     {{.intervalo_cfg = "5", .resultado = ResultadoCiclo{}}},
     " C E150",
     {"09:05 — 0 enviada(s)"}},
    {"erro_do_core",
     false,
     {{.resultado = ResultadoCiclo{true, "sem rede", "0", std::optional<Resultado<long>>(1L), {}}}},
     " C E30",
     {"Erro: sem rede"}},
    {"falha_do_ciclo_segue_com_a_espera",
     false,
     {{.intervalo_cfg = "dez", .resultado = Falha{Etapa::Config, "seção servidor ausente"}}},
     " C E1800",
     {"Erro: seção servidor ausente (intervalo_min inválido; usando 60)"}},
    {"sem_config_pausa_e_tenta_de_novo",
     false,
     {{.sem_config = true}, {}},
     " Z C E1800",
     {"Configure o token (menu Configurações)", "09:05 — 3 enviada(s)"}},
    {"coletar_agora_no_ciclo",
     false,
     {{.coletar = true}, {}},
     " C E1 C E1800",
     {"09:05 — 3 enviada(s)", "09:05 — 3 enviada(s)"}},
    {"coletar_agora_na_pausa_fica_para_a_espera",
     false,
     {{.sem_config = true, .coletar = true}, {}, {}},
     " Z C E1 C E1800",
     {"Configure o token (menu Configurações)", "09:05 — 3 enviada(s)", "09:05 — 3 enviada(s)"}},
    {"flag_no_inicio", true, {{}, {}}, " C E0 C E1800", {"09:05 — 3 enviada(s)", "09:05 — 3 enviada(s)"}},
    {"flag_e_coletar_tres_ciclos_seguidos",
     false,
     {{.coletar = true, .flag = true}, {}, {}},
     " C E0 C E1 C E1800",
     {"09:05 — 3 enviada(s)", "09:05 — 3 enviada(s)", "09:05 — 3 enviada(s)"}},
    {"flag_durante_a_espera",
     false,
     {{.intervalo_cfg = "5"}, {.flag = true}, {}},
     " C E150 C E0 C E1800",
     {"09:05 — 3 enviada(s)", "09:05 — 3 enviada(s)", "09:05 — 3 enviada(s)"}},
    {"sair_na_espera", false, {{.sair_no_passo = 3}, {}}, " C E3", {}},
};

class CasosDoLaco : public testing::TestWithParam<Caso> {};

TEST_P(CasosDoLaco, CiclosEsperasEStatus) {
    const Caso& caso = GetParam();
    Roteiro roteiro(caso.passos);
    if (caso.flag_no_inicio) roteiro.criar_flag();
    EXPECT_EQ(roteiro.rodar(), std::nullopt);
    EXPECT_EQ(roteiro.rastro, caso.rastro);
    EXPECT_EQ(roteiro.status, caso.status);
    EXPECT_FALSE(fs::exists(roteiro.c.flag_path));
}

INSTANTIATE_TEST_SUITE_P(Laco, CasosDoLaco, testing::ValuesIn(casos),
                         [](const testing::TestParamInfo<Caso>& info) { return std::string(info.param.nome); });

TEST(Laco, StatusDuranteOCicloMostraCadaLinhaDoCore) {
    Roteiro roteiro({Passo{}});
    auto deps = roteiro.dependencias();
    std::vector<std::string> vistos;
    auto rodar = deps.rodar_ciclo;
    deps.rodar_ciclo = [&](const Configuracao& cfg, const FuncaoLog& log) {
        vistos.push_back(roteiro.c.estado.texto());
        log("Baixando núcleo...");
        vistos.push_back(roteiro.c.estado.texto());
        log("12 impressoras lidas");
        vistos.push_back(roteiro.c.estado.texto());
        return rodar(cfg, log);
    };
    EXPECT_EQ(roteiro.c.estado.texto(), "Iniciando...");
    laco_bandeja(roteiro.c, deps);
    EXPECT_EQ(vistos, (std::vector<std::string>{"Coletando...", "Baixando núcleo...", "12 impressoras lidas"}));
}

TEST(Laco, CoreQuePedeSaidaEncerraOLacoComOStatus) {
    Roteiro roteiro({{.resultado = saida_core(3)}, {}});
    EXPECT_EQ(roteiro.rodar(), std::optional<int>(3));
    EXPECT_EQ(roteiro.rastro, " C E0");  // no wait step, no further pass
    EXPECT_TRUE(roteiro.status.empty());
}

// A flag "file" that cannot be deleted (a folder with something inside, which
// even root cannot remove as a file) ends one wait, is then ignored while it
// stays the same, and counts again once it changes.
TEST(Laco, FlagIndelevelEncurtaUmaEsperaSo) {
    Roteiro roteiro({{}, {}, {}, {}});
    fs::create_directories(roteiro.c.flag_path / "preso");
    auto deps = roteiro.dependencias();
    auto rodar = deps.rodar_ciclo;
    int ciclos = 0;
    deps.rodar_ciclo = [&](const Configuracao& cfg, const FuncaoLog& log) {
        if (++ciclos == 3) teste::adiantar_modificacao(roteiro.c.flag_path, 5);
        return rodar(cfg, log);
    };
    laco_bandeja(roteiro.c, deps);
    EXPECT_EQ(roteiro.rastro, " C E0 C E1800 C E0 C E1800");
    EXPECT_TRUE(fs::exists(roteiro.c.flag_path));
}

// A pipe or an empty folder at the flag's path is never opened nor deleted:
// it ends one wait, as an undeletable file does.
TEST(Laco, FlagQueNaoEhArquivoEncurtaUmaEsperaSo) {
    const std::pair<const char*, std::function<void(const fs::path&)>> casos[] = {
#if !defined(_WIN32)
        {"pipe nomeado", [](const fs::path& p) { ASSERT_EQ(::mkfifo(p.c_str(), 0644), 0); }},
#endif
        {"pasta vazia", [](const fs::path& p) { fs::create_directory(p); }},
    };
    for (const auto& [nome, criar] : casos) {
        SCOPED_TRACE(nome);
        Roteiro roteiro({{}, {}, {}});
        criar(roteiro.c.flag_path);
        laco_bandeja(roteiro.c, roteiro.dependencias());
        EXPECT_EQ(roteiro.rastro, " C E0 C E1800 C E1800");
        EXPECT_TRUE(fs::exists(roteiro.c.flag_path));
    }
}

// The real worker and its real waits: stopping it during a long wait returns
// at once, since the stop wakes the wait through coletar_agora.
TEST(Trabalhador, PararDuranteAEsperaEncerraOLaco) {
    Roteiro roteiro({{.intervalo_cfg = "600"}, {}});
    auto deps = roteiro.dependencias();
    Evento ciclo_feito;
    auto rodar = deps.rodar_ciclo;
    deps.rodar_ciclo = [&](const Configuracao& cfg, const FuncaoLog& log) {
        auto r = rodar(cfg, log);
        ciclo_feito.definir();
        return r;
    };
    deps.aguardar_passo = [](Evento& coletar_agora) { return coletar_agora.esperar(std::chrono::hours(1)); };
    {
        Trabalhador trabalhador(roteiro.c, deps);
        ASSERT_TRUE(ciclo_feito.esperar(teste::prazo_teste(std::chrono::minutes(5))));
        trabalhador.parar_e_aguardar();
    }
    EXPECT_EQ(roteiro.rastro, " C");
}

// Stopping the worker while a cycle runs waits for that cycle to end, and no
// other cycle starts afterwards.
TEST(Trabalhador, PararDuranteOCicloAguardaOCiclo) {
    Roteiro roteiro({{}, {}});
    auto deps = roteiro.dependencias();
    Evento no_ciclo, liberar;
    bool terminou = false;
    auto rodar = deps.rodar_ciclo;
    deps.rodar_ciclo = [&](const Configuracao& cfg, const FuncaoLog& log) {
        no_ciclo.definir();
        liberar.esperar(teste::prazo_teste(std::chrono::minutes(5)));
        terminou = true;
        return rodar(cfg, log);
    };
    Trabalhador trabalhador(roteiro.c, deps);
    ASSERT_TRUE(no_ciclo.esperar(teste::prazo_teste(std::chrono::minutes(5))));
    std::thread liberador([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(50));
        liberar.definir();
    });
    trabalhador.parar_e_aguardar();
    EXPECT_TRUE(terminou);
    liberador.join();
    EXPECT_EQ(roteiro.rastro, " C");
}

// --- One collector per machine ------------------------------------------------------

}  // namespace

namespace agente {
void PrintTo(const EstadoColetor& e, std::ostream* os) {
    *os << "{" << (e.fim_ms ? std::to_string(*e.fim_ms) : "-") << ", "
        << (e.intervalo_min ? std::to_string(*e.intervalo_min) : "-") << ", \"" << e.status << "\"}";
}
}  // namespace agente

namespace {

// The machine's lock and the holder's status file, scripted: the lock is had
// at the try `livre_na` (never when nothing), the status file holds `dono`.
struct ColetorRoteirizado {
    std::optional<int> livre_na;
    std::optional<EstadoColetor> dono;
    long long agora = 1'700'000'000'000;
    int tentativas = 0;
    int pedidos = 0;
    std::vector<EstadoColetor> gravados;

    DependenciasColetor dependencias() {
        DependenciasColetor d;
        d.coletar_aqui = [this] {
            ++tentativas;
            return livre_na && tentativas >= *livre_na;
        };
        d.ler_estado = [this] { return dono; };
        d.gravar_estado = [this](const EstadoColetor& e) { gravados.push_back(e); };
        d.pedir_coleta = [this] { ++pedidos; };
        d.agora = [this] { return agora; };
        return d;
    }
};

constexpr long long MINUTO_MS = 60'000;

// Standing by: no cycle, the lock tried at every step, the holder's status
// in the entry, "Coletar agora" passed to the holder; "Sair" ends it.
TEST(Coletor, EmEsperaNaoColetaEMostraODono) {
    const std::pair<std::optional<EstadoColetor>, std::string> casos[] = {
        {EstadoColetor{1, 60, "09:05 — 3 enviada(s)"}, "Coleta em outra sessão deste computador: 09:05 — 3 enviada(s)"},
        {EstadoColetor{}, "Coleta em outra sessão deste computador"},
        {std::nullopt, "Coleta em outra sessão deste computador"},
    };
    for (const auto& [dono, texto] : casos) {
        SCOPED_TRACE(texto);
        Roteiro roteiro({Passo{}});
        ColetorRoteirizado coletor{.dono = dono};
        auto deps = roteiro.dependencias();
        deps.coletor = coletor.dependencias();
        int passos = 0;
        std::vector<std::string> vistos;
        deps.aguardar_passo = [&](Evento& coletar_agora) {
            vistos.push_back(roteiro.c.estado.texto());
            if (++passos == 2) coletar_agora.definir();
            if (passos == 5) {
                roteiro.c.parar.definir();
                roteiro.c.coletar_agora.definir();
            }
            return coletar_agora.esperar(std::chrono::milliseconds(0));
        };
        EXPECT_EQ(laco_bandeja(roteiro.c, deps), std::nullopt);
        EXPECT_EQ(roteiro.rastro, "");
        EXPECT_EQ(coletor.tentativas, 5);
        EXPECT_EQ(coletor.pedidos, 1);  // "Sair" asks for nothing
        EXPECT_EQ(vistos, std::vector<std::string>(5, texto));
        EXPECT_TRUE(coletor.gravados.empty());
    }
}

// Taking over, the first cycle waits for what is left of the last holder's
// interval (in steps of 2 seconds, rounded up), then the loop goes on as
// ever; a holder from the start waits the same way for a status left by one
// that ended.
TEST(Coletor, AoAssumirEsperaORestoDoIntervalo) {
    const long long agora = 1'700'000'000'000;
    struct Caso {
        const char* nome;
        std::optional<EstadoColetor> dono;
        int livre_na;
        int passos_antes;  // wait steps before the first cycle
    };
    const Caso casos[] = {
        {"nada_conhecido", std::nullopt, 1, 0},
        {"sem_fim", EstadoColetor{std::nullopt, 30, "Coletando..."}, 1, 0},
        {"resto_de_10_min", EstadoColetor{agora - 20 * MINUTO_MS, 30, "x"}, 1, 300},
        {"em_espera_antes", EstadoColetor{agora - 20 * MINUTO_MS, 30, "x"}, 4, 3 + 300},
        {"intervalo_ja_passou", EstadoColetor{agora - 40 * MINUTO_MS, 30, "x"}, 1, 0},
        {"fim_no_futuro_espera_um_intervalo", EstadoColetor{agora + 5 * MINUTO_MS, 30, "x"}, 1, 900},
        {"intervalo_zero_vale_60s", EstadoColetor{agora - 10'000, 0, "x"}, 1, 25},
        {"segundo_arredondado_para_cima", EstadoColetor{agora - MINUTO_MS + 999, 1, "x"}, 1, 1},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // A wait of 60 s after the cycle (30 steps), to keep the case short.
        Roteiro roteiro({{.intervalo_cfg = "0"}});
        ColetorRoteirizado coletor{.livre_na = caso.livre_na, .dono = caso.dono, .agora = agora};
        auto deps = roteiro.dependencias();
        deps.coletor = coletor.dependencias();
        int passos = 0, antes = -1;
        auto aguardar = deps.aguardar_passo;
        // The script's own steps begin with its first pass.
        deps.aguardar_passo = [&](Evento& e) {
            ++passos;
            return antes < 0 ? e.esperar(std::chrono::milliseconds(0)) : aguardar(e);
        };
        auto rodar = deps.rodar_ciclo;
        deps.rodar_ciclo = [&](const Configuracao& cfg, const FuncaoLog& log) {
            if (antes < 0) antes = passos;
            return rodar(cfg, log);
        };
        laco_bandeja(roteiro.c, deps);
        EXPECT_EQ(antes, caso.passos_antes);
        EXPECT_EQ(roteiro.rastro, " C E30");
    }
}

// "Coletar agora" and the flag file cut the take-over wait short, as any wait.
TEST(Coletor, ColetarAgoraEncurtaAEsperaAoAssumir) {
    const long long agora = 1'700'000'000'000;
    Roteiro roteiro({{.intervalo_cfg = "0"}});
    ColetorRoteirizado coletor{.livre_na = 1, .dono = EstadoColetor{agora, 60, "x"}, .agora = agora};
    auto deps = roteiro.dependencias();
    deps.coletor = coletor.dependencias();
    int passos = 0;
    auto aguardar = deps.aguardar_passo;
    deps.aguardar_passo = [&](Evento& e) {
        if (++passos == 3) e.definir();
        return passos <= 3 ? e.esperar(std::chrono::milliseconds(0)) : aguardar(e);
    };
    laco_bandeja(roteiro.c, deps);
    EXPECT_EQ(roteiro.rastro, " C E30");
    EXPECT_EQ(passos, 3 + 30);
}

// The holder leaves each status it shows, the end of its last cycle and the
// interval in force; until its first cycle it shows the last holder's
// status, and its first records carry the last holder's end and interval.
TEST(Coletor, DonoDeixaCadaStatus) {
    const long long agora = 1'700'000'000'000;
    const EstadoColetor anterior{agora - 90 * MINUTO_MS, 30, "08:00 — 2 enviada(s)"};
    Roteiro roteiro({{.intervalo_cfg = "2"}, {.resultado = resultado_core(Resultado<long>(3))}});
    ColetorRoteirizado coletor{.livre_na = 1, .dono = anterior, .agora = agora};
    auto deps = roteiro.dependencias();
    deps.coletor = coletor.dependencias();
    std::string antes_do_ciclo;
    auto rodar = deps.rodar_ciclo;
    deps.rodar_ciclo = [&](const Configuracao& cfg, const FuncaoLog& log) {
        log("núcleo rodando");
        return rodar(cfg, log);
    };
    auto ler = deps.ler_config;
    deps.ler_config = [&] {
        if (antes_do_ciclo.empty()) antes_do_ciclo = roteiro.c.estado.texto();
        coletor.agora += MINUTO_MS;
        return ler();
    };
    laco_bandeja(roteiro.c, deps);
    EXPECT_EQ(antes_do_ciclo, anterior.status);
    const std::vector<EstadoColetor> esperados = {
        {anterior.fim_ms, 30, "Coletando..."},
        {anterior.fim_ms, 30, "núcleo rodando"},
        {agora + MINUTO_MS, 2, "09:05 — 3 enviada(s)"},
        {agora + MINUTO_MS, 2, "Coletando..."},
        {agora + MINUTO_MS, 2, "núcleo rodando"},
        {agora + 2 * MINUTO_MS, 3, "09:05 — 3 enviada(s)"},
        // The script's end: no settings.
        {agora + 2 * MINUTO_MS, 3, "Configure o token (menu Configurações)"},
    };
    EXPECT_EQ(coletor.gravados, esperados);
}

// The status file's text: what is written reads back; what another account
// may have written (broken numbers, line breaks, bytes that are not UTF-8,
// a long status) reads as far as it goes, on one line and bounded.
TEST(Coletor, TextoDoEstado) {
    const EstadoColetor estado{1'700'000'000'123, 60, "09:05 — 3 enviada(s)"};
    EXPECT_EQ(estado_do_texto(texto_do_estado(estado)), estado);
    EXPECT_EQ(texto_do_estado(EstadoColetor{std::nullopt, std::nullopt, "a\r\nb"}), "status=a  b\n");
    const std::pair<std::string, EstadoColetor> lidos[] = {
        {"", {}},
        {"fim_ms=12x\nintervalo_min=\nstatus=ok\n", {std::nullopt, std::nullopt, "ok"}},
        {"status=\xff\xfe\r\nintervalo_min=-5\r\n", {std::nullopt, -5, "\xEF\xBF\xBD\xEF\xBF\xBD"}},
        {"outra=1\nfim_ms=99999999999999999999999\n", {}},
    };
    for (const auto& [texto, esperado] : lidos) EXPECT_EQ(estado_do_texto(texto), esperado) << texto;
    const std::string longo(10'000, 'a');
    const auto escrito = texto_do_estado(EstadoColetor{1, 1, longo});
    EXPECT_LE(escrito.size(), LIMITE_ESTADO_COLETOR_BYTES);
    EXPECT_EQ(estado_do_texto(escrito).status, std::string(LIMITE_STATUS_BYTES, 'a'));
}

// The machine's collector on a data folder of its own: one holder at a time
// in this process too, the lock released with it; the status file written
// whole and read back; a lock that cannot be had fails open and says why once.
TEST(Coletor, DaMaquina) {
    const auto antes = plataforma::variavel_ambiente("PROGRAMDATA");
    teste::definir_ambiente("PROGRAMDATA", plataforma::utf8_de_caminho(teste::pasta_temporaria()));
    std::vector<std::string> linhas;
    FuncaoLog log = [&linhas](const std::string& l) { linhas.push_back(l); };
    {
        auto primeiro = coletor_da_maquina(log);
        auto segundo = coletor_da_maquina(log);
        EXPECT_TRUE(primeiro.coletar_aqui());
        EXPECT_TRUE(primeiro.coletar_aqui());
        EXPECT_FALSE(segundo.coletar_aqui());
        EXPECT_EQ(segundo.ler_estado(), std::nullopt);
        const EstadoColetor estado{1'700'000'000'000, 15, "09:05 — 3 enviada(s)"};
        primeiro.gravar_estado(estado);
        EXPECT_EQ(segundo.ler_estado(), estado);
        segundo.pedir_coleta();
        EXPECT_TRUE(fs::exists(caminho_flag()));
        primeiro = DependenciasColetor{};
        EXPECT_TRUE(segundo.coletar_aqui());
    }
    EXPECT_TRUE(linhas.empty());

    // A status file too large to be one is not read, nor a link another
    // account put in its place.
    teste::escrever(caminho_estado_coletor(), std::string(LIMITE_ESTADO_COLETOR_BYTES + 1, 'a'));
    EXPECT_EQ(coletor_da_maquina(log).ler_estado(), std::nullopt);
#if !defined(_WIN32)
    const fs::path alvo = teste::pasta_temporaria() / "estado";
    teste::escrever(alvo, texto_do_estado(EstadoColetor{1, 1, "falso"}));
    fs::remove(caminho_estado_coletor());
    fs::create_symlink(alvo, caminho_estado_coletor());
    EXPECT_EQ(coletor_da_maquina(log).ler_estado(), std::nullopt);
#endif

    // A folder in the lock's place: collects all the same, said once.
    fs::remove(caminho_trava_coletor());
    fs::create_directories(caminho_trava_coletor() / "x");
    auto sem_trava = coletor_da_maquina(log);
    EXPECT_TRUE(sem_trava.coletar_aqui());
    EXPECT_TRUE(sem_trava.coletar_aqui());
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_TRUE(linhas[0].starts_with("Sem a trava do coletor (")) << linhas[0];
    EXPECT_TRUE(linhas[0].ends_with("); coletando assim mesmo.")) << linhas[0];
    teste::definir_ambiente("PROGRAMDATA", antes);
}

TEST(Evento, EsperaVoltaNaHoraQuandoJaDefinido) {
    Evento e;
    EXPECT_FALSE(e.esperar(std::chrono::milliseconds(0)));
    e.definir();
    EXPECT_TRUE(e.esperar(std::chrono::hours(1)));
    e.limpar();
    EXPECT_FALSE(e.definido());
}

}  // namespace
