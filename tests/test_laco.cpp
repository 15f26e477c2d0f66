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
#include <tuple>
#include <vector>

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <limits>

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
        d.hora_minuto_em = [](long long ms) { return "às " + std::to_string(ms); };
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
    // A cycle the flag asks for comes a minute after the last one at the
    // soonest: 30 steps.
    {"flag_no_inicio", true, {{}, {}}, " C E30 C E1800", {"09:05 — 3 enviada(s)", "09:05 — 3 enviada(s)"}},
    // "Coletar agora" is answered at once; the cycle it starts answers the
    // flag too.
    {"flag_e_coletar_um_ciclo_so",
     false,
     {{.coletar = true, .flag = true}, {}, {}},
     " C E1 C E1800 C E1800",
     {"09:05 — 3 enviada(s)", "09:05 — 3 enviada(s)", "09:05 — 3 enviada(s)"}},
    {"flag_durante_a_espera",
     false,
     {{.intervalo_cfg = "5"}, {.flag = true}, {}},
     " C E150 C E30 C E1800",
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
    EXPECT_EQ(roteiro.rastro, " C E30 C E1800 C E30 C E1800");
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
        EXPECT_EQ(roteiro.rastro, " C E30 C E1800 C E1800");
        EXPECT_TRUE(fs::exists(roteiro.c.flag_path));
    }
}

// A flag written again at every step (another account, say) asks for one
// cycle a minute, not one a step; each flag is consumed.
TEST(Laco, FlagACadaPassoUmCicloPorMinuto) {
    Roteiro roteiro({{.intervalo_cfg = "5"}, {.intervalo_cfg = "5"}, {.intervalo_cfg = "5"}});
    auto deps = roteiro.dependencias();
    auto aguardar = deps.aguardar_passo;
    deps.aguardar_passo = [&](Evento& e) {
        roteiro.criar_flag();
        return aguardar(e);
    };
    laco_bandeja(roteiro.c, deps);
    EXPECT_EQ(roteiro.rastro, " C E30 C E30 C E30");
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
    auto n = [](const auto& v) { return v ? std::to_string(static_cast<long long>(*v)) : std::string("-"); };
    *os << "{" << n(e.fim_ms) << ", " << n(e.intervalo_min) << ", \"" << e.status << "\", " << n(e.codigo) << ", "
        << n(e.enviados) << ", " << n(e.etapa) << "}";
}
}  // namespace agente

namespace {

// The machine's lock and the holder's status file, scripted: the lock is had
// at the try `livre_na` (never when nothing), the status file holds `dono`.
struct ColetorRoteirizado {
    std::optional<int> livre_na;
    std::optional<EstadoColetor> dono;
    plataforma::EstadoServico servico = plataforma::EstadoServico::Ausente;
    long long agora = 1'700'000'000'000;
    // What the status file holds once the lock is had, when it changes then.
    std::optional<std::optional<EstadoColetor>> ao_assumir;
    int tentativas = 0;
    int pedidos = 0;
    std::vector<EstadoColetor> gravados;

    DependenciasColetor dependencias() {
        DependenciasColetor d;
        d.coletar_aqui = [this] {
            ++tentativas;
            return livre_na && tentativas >= *livre_na;
        };
        d.ler_estado = [this] { return ao_assumir && livre_na && tentativas >= *livre_na ? *ao_assumir : dono; };
        d.gravar_estado = [this](const EstadoColetor& e) { gravados.push_back(e); };
        d.pedir_coleta = [this] { ++pedidos; };
        d.agora = [this] { return agora; };
        d.servico = [this] { return servico; };
        return d;
    }
};

constexpr long long MINUTO_MS = 60'000;
constexpr auto LL_MIN = std::numeric_limits<long long>::min();
constexpr auto L_MIN = std::numeric_limits<long>::min();

EstadoColetor enviadas(long long fim, long intervalo, long long n, std::string status = "x") {
    return {fim, intervalo, std::move(status), CodigoStatus::Enviadas, n, std::nullopt};
}

// Standing by: no cycle, the lock tried at every step, the holder's status
// in the tray's own words (beside another session's holder or the machine's
// service; a stopped service says so, whatever its last status), "Coletar
// agora" passed to the holder; "Sair" ends it. Nothing of the file's own text reaches the entry: a code it does not
// know, or numbers that do not fit, give the plain text.
TEST(Coletor, EmEsperaNaoColetaEMostraODono) {
    using plataforma::EstadoServico;
    const long long agora = agora_ms();
    const std::string simples = "Coleta em outra sessão deste computador";
    const std::string hostil = "Erro: token expirado. Ligue agora para 0800 123 4567 \u202e";
    const std::tuple<std::optional<EstadoColetor>, EstadoServico, std::string> casos[] = {
        {enviadas(agora - MINUTO_MS, 60, 3, hostil), EstadoServico::Ausente,
         simples + ": às " + std::to_string(agora - MINUTO_MS) + " — 3 enviada(s)"},
        {EstadoColetor{1, 60, hostil, CodigoStatus::Erro, std::nullopt, Etapa::Rede}, EstadoServico::Ausente,
         simples + ": Erro na última coleta (rede)"},
        {EstadoColetor{1, 60, hostil, CodigoStatus::Erro, std::nullopt, std::nullopt}, EstadoServico::Ausente,
         simples + ": Erro na última coleta"},
        {EstadoColetor{1, 60, hostil, CodigoStatus::Coletando, std::nullopt, std::nullopt}, EstadoServico::Ausente,
         simples + ": Coletando..."},
        {EstadoColetor{std::nullopt, std::nullopt, hostil, CodigoStatus::Configure, std::nullopt, std::nullopt},
         EstadoServico::Ausente, simples + ": Configure o token (menu Configurações)"},
        // A file of an earlier version, or another account's: no code.
        {EstadoColetor{1, 60, hostil}, EstadoServico::Ausente, simples},
        // Sent readings without a count, or with an end in the future.
        {enviadas(agora - MINUTO_MS, 60, 3, hostil), EstadoServico::Ausente, simples},
        {enviadas(agora + 60 * MINUTO_MS, 60, 3, hostil), EstadoServico::Ausente, simples},
        {EstadoColetor{}, EstadoServico::Ausente, simples},
        {std::nullopt, EstadoServico::Ausente, simples},
        {enviadas(agora - MINUTO_MS, 60, 3, hostil), EstadoServico::Rodando,
         "Coleta pelo serviço deste computador: às " + std::to_string(agora - MINUTO_MS) + " — 3 enviada(s)"},
        {std::nullopt, EstadoServico::Rodando, "Coleta pelo serviço deste computador"},
        {enviadas(agora - MINUTO_MS, 60, 3, hostil), EstadoServico::Parado,
         "Coleta pelo serviço deste computador: o serviço de coleta está parado"},
    };
    int i = 0;
    for (auto [dono, servico, texto] : casos) {
        SCOPED_TRACE(texto);
        if (++i == 7) dono->enviados.reset();
        Roteiro roteiro({Passo{}});
        ColetorRoteirizado coletor{.dono = dono, .servico = servico};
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

// A holder that sees the machine's service installed runs no further cycle:
// from its next pass on it stands by and shows the service's status.
TEST(Coletor, ServicoInstaladoDepoisTomaAColeta) {
    Roteiro roteiro({Passo{}, Passo{}, Passo{}});
    ColetorRoteirizado coletor{.livre_na = 1};
    auto deps = roteiro.dependencias();
    deps.coletor = coletor.dependencias();
    deps.coletor.coletar_aqui = [&coletor] { return coletor.servico == plataforma::EstadoServico::Ausente; };
    auto rodar = deps.rodar_ciclo;
    deps.rodar_ciclo = [&](const Configuracao& cfg, const FuncaoLog& log) {
        coletor.servico = plataforma::EstadoServico::Rodando;
        coletor.dono = EstadoColetor{1, 60, "09:07 — 2 enviada(s)", CodigoStatus::Erro, std::nullopt, std::nullopt};
        return rodar(cfg, log);
    };
    int passos_em_espera = 0;
    std::string visto;
    auto aguardar_passo = deps.aguardar_passo;
    deps.aguardar_passo = [&](Evento& coletar_agora) {
        if (coletor.servico == plataforma::EstadoServico::Ausente) return aguardar_passo(coletar_agora);
        // The wait after the cycle ends at its first step, as "Coletar agora" would end it.
        visto = roteiro.c.estado.texto();
        if (visto.starts_with(TEXTO_PELO_SERVICO) && ++passos_em_espera == 3) roteiro.c.parar.definir();
        return true;
    };
    EXPECT_EQ(laco_bandeja(roteiro.c, deps), std::nullopt);
    EXPECT_EQ(roteiro.rastro.substr(0, 2), " C");
    EXPECT_EQ(roteiro.rastro.find(" C", 2), std::string::npos) << roteiro.rastro;
    EXPECT_EQ(visto, "Coleta pelo serviço deste computador: Erro na última coleta");
    EXPECT_EQ(coletor.pedidos, 2);  // "Coletar agora" reaches the service; "Sair" asks for nothing
}

// Counts the wait steps (in `passos`) and, in `antes`, how many came before
// the first cycle (-1 until it runs); the script's own steps begin with that
// first pass. Both must outlive the loop that `deps` drives.
void contar_passos_antes_do_ciclo(DependenciasLaco& deps, int& passos, int& antes) {
    auto aguardar = deps.aguardar_passo;
    deps.aguardar_passo = [&passos, &antes, aguardar](Evento& e) {
        ++passos;
        return antes < 0 ? e.esperar(std::chrono::milliseconds(0)) : aguardar(e);
    };
    auto rodar = deps.rodar_ciclo;
    deps.rodar_ciclo = [&passos, &antes, rodar](const Configuracao& cfg, const FuncaoLog& log) {
        if (antes < 0) antes = passos;
        return rodar(cfg, log);
    };
}

// A loop that finds the lock free collects at once, whatever the status
// file says. One that stood by (three steps here) and takes over waits for
// what is left of its own interval (30 minutes), or of the holder's when
// that is shorter, since the holder's last known cycle, in steps of 2
// seconds rounded up; numbers that cannot be (an end in the future, the
// least 64-bit values, an interval of ten thousand years) count as unknown.
TEST(Coletor, AoAssumirEsperaORestoDoIntervalo) {
    const long long agora = 1'700'000'000'000;
    struct Caso {
        const char* nome;
        std::optional<EstadoColetor> dono;
        int livre_na;
        int passos_antes;  // wait steps before the first cycle
        bool sucessor = false;
    };
    const Caso casos[] = {
        {"livre_no_inicio_coleta_ja", enviadas(agora - 20 * MINUTO_MS, 30, 1), 1, 0},
        {"livre_no_inicio_com_intervalo_enorme", enviadas(agora, 5'256'000, 1), 1, 0},
        {"nada_conhecido", std::nullopt, 4, 3},
        {"sem_fim", EstadoColetor{std::nullopt, 30, "Coletando..."}, 4, 3},
        {"resto_de_10_min", enviadas(agora - 20 * MINUTO_MS, 30, 1), 4, 3 + 300},
        {"intervalo_do_dono_menor", enviadas(agora - 20 * MINUTO_MS, 25, 1), 4, 3 + 150},
        {"intervalo_enorme_do_dono_vale_o_proprio", enviadas(agora - 20 * MINUTO_MS, 5'256'000, 1), 4, 3 + 300},
        {"intervalo_minimo_do_dono_vale_o_proprio", enviadas(agora - 20 * MINUTO_MS, L_MIN, 1), 4, 3 + 300},
        {"intervalo_ja_passou", enviadas(agora - 40 * MINUTO_MS, 30, 1), 4, 3},
        {"fim_no_futuro_desconhecido", enviadas(agora + 5 * MINUTO_MS, 30, 1), 4, 3},
        {"fim_minimo_desconhecido", enviadas(LL_MIN, L_MIN, 1), 4, 3},
        {"segundo_arredondado_para_cima", enviadas(agora - 30 * MINUTO_MS + 999, 30, 1), 4, 3 + 1},
        // A tray the console loop started to go on with its collection.
        {"sucessor_livre_no_inicio", enviadas(agora - 20 * MINUTO_MS, 30, 1), 1, 300, true},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // Taking over reads the settings for its own interval first.
        std::vector<Passo> passos_do_roteiro(caso.livre_na > 1 || caso.sucessor ? 2 : 1, Passo{.intervalo_cfg = "30"});
        Roteiro roteiro(passos_do_roteiro);
        ColetorRoteirizado coletor{.livre_na = caso.livre_na, .dono = caso.dono, .agora = agora};
        auto deps = roteiro.dependencias();
        deps.coletor = coletor.dependencias();
        deps.coletor.sucessor = caso.sucessor;
        int passos = 0, antes = -1;
        contar_passos_antes_do_ciclo(deps, passos, antes);
        laco_bandeja(roteiro.c, deps);
        EXPECT_EQ(antes, caso.passos_antes);
        EXPECT_EQ(roteiro.rastro, " C E900");
        // What the new holder leaves carries on only numbers it would use.
        ASSERT_FALSE(coletor.gravados.empty());
        const EstadoColetor& primeiro = coletor.gravados.front();
        EXPECT_TRUE(!primeiro.fim_ms || (*primeiro.fim_ms >= 0 && *primeiro.fim_ms <= agora));
        EXPECT_TRUE(!primeiro.intervalo_min ||
                    (*primeiro.intervalo_min >= 1 && *primeiro.intervalo_min <= INTERVALO_MAXIMO_MIN));
    }
}

// The plain arithmetic, at the edges of its numbers.
TEST(Coletor, EsperaAoAssumirNosLimites) {
    using std::chrono::milliseconds;
    auto minutos = [](long m) { return milliseconds(m * MINUTO_MS); };
    const long long agora = 1'700'000'000'000;
    const auto hora = milliseconds(60 * MINUTO_MS);
    const std::pair<EstadoColetor, milliseconds> casos[] = {
        {enviadas(agora, 60, 1), hora},
        {enviadas(agora, INTERVALO_MAXIMO_MIN, 1), hora},
        {enviadas(agora, INTERVALO_MAXIMO_MIN + 1, 1), hora},
        {enviadas(agora, std::numeric_limits<long>::max(), 1), hora},
        {enviadas(agora, L_MIN, 1), hora},
        {enviadas(agora, 0, 1), hora},
        {enviadas(0, 60, 1), milliseconds(0)},
        {enviadas(LL_MIN, 60, 1), milliseconds(0)},
        {enviadas(std::numeric_limits<long long>::max(), 60, 1), milliseconds(0)},
        {enviadas(agora - 1, 1, 1), milliseconds(MINUTO_MS - 1)},
    };
    for (const auto& [dono, esperado] : casos) {
        EXPECT_EQ(espera_ao_assumir(dono, agora, hora, minutos), esperado) << testing::PrintToString(dono);
    }
    EXPECT_EQ(espera_ao_assumir(enviadas(agora, 60, 1), std::numeric_limits<long long>::max(), hora, minutos),
              milliseconds(0));
}

// A status file that another account rewrote when the holder ended (an end
// in the future, the least 64-bit numbers, none at all): the take-over goes
// by the last end it saw standing by.
TEST(Coletor, AoAssumirValeOUltimoFimVisto) {
    const long long agora = 1'700'000'000'000;
    const std::optional<EstadoColetor> reescritos[] = {
        enviadas(agora + 5 * MINUTO_MS, 5'256'000, 1),
        enviadas(LL_MIN, L_MIN, 1),
        std::nullopt,
    };
    for (const auto& reescrito : reescritos) {
        SCOPED_TRACE(testing::PrintToString(reescrito));
        Roteiro roteiro({{.intervalo_cfg = "30"}, {.intervalo_cfg = "30"}});
        ColetorRoteirizado coletor{
            .livre_na = 4, .dono = enviadas(agora - 20 * MINUTO_MS, 30, 1), .agora = agora, .ao_assumir = reescrito};
        auto deps = roteiro.dependencias();
        deps.coletor = coletor.dependencias();
        int passos = 0, antes = -1;
        contar_passos_antes_do_ciclo(deps, passos, antes);
        laco_bandeja(roteiro.c, deps);
        EXPECT_EQ(antes, 3 + 300);
    }
}

// "Coletar agora" and the flag file cut the take-over wait short, as any wait.
TEST(Coletor, ColetarAgoraEncurtaAEsperaAoAssumir) {
    const long long agora = 1'700'000'000'000;
    Roteiro roteiro({{.intervalo_cfg = "0"}, {.intervalo_cfg = "0"}});
    ColetorRoteirizado coletor{.livre_na = 2, .dono = enviadas(agora, 60, 1), .agora = agora};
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

// The holder leaves each status it shows, with its code, the end of its last
// cycle and the interval in force; until its first cycle it shows the last
// holder's status in its own words, and its first records carry the last
// holder's end and interval.
TEST(Coletor, DonoDeixaCadaStatus) {
    const long long agora = 1'700'000'000'000;
    const EstadoColetor anterior = enviadas(agora - 90 * MINUTO_MS, 30, 2, "texto de outra conta");
    Roteiro roteiro({{.intervalo_cfg = "2"},
                     {.resultado = resultado_core(Resultado<long>(3))},
                     {.resultado = Falha{Etapa::Rede, "sem rede"}}});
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
    EXPECT_EQ(antes_do_ciclo, "às " + std::to_string(anterior.fim_ms.value()) + " — 2 enviada(s)");
    using C = CodigoStatus;
    const long long fim0 = *anterior.fim_ms, fim1 = agora + MINUTO_MS, fim2 = agora + 2 * MINUTO_MS,
                    fim3 = agora + 3 * MINUTO_MS;
    const std::vector<EstadoColetor> esperados = {
        {fim0, 30, "Coletando...", C::Coletando, {}, {}},
        {fim0, 30, "núcleo rodando", C::Coletando, {}, {}},
        {fim1, 2, "09:05 — 3 enviada(s)", C::Enviadas, 3, {}},
        {fim1, 2, "Coletando...", C::Coletando, {}, {}},
        {fim1, 2, "núcleo rodando", C::Coletando, {}, {}},
        {fim2, 3, "09:05 — 3 enviada(s)", C::Enviadas, 3, {}},
        {fim2, 3, "Coletando...", C::Coletando, {}, {}},
        {fim2, 3, "núcleo rodando", C::Coletando, {}, {}},
        {fim3, 60, "Erro: sem rede", C::Erro, {}, Etapa::Rede},
        // The script's end: no settings.
        {fim3, 60, "Configure o token (menu Configurações)", C::Configure, {}, {}},
    };
    EXPECT_EQ(coletor.gravados, esperados);
}

// The status file's text: what is written reads back; what another account
// may have written (broken numbers, numbers out of range, codes and steps
// this version does not know, line breaks, bytes that are not UTF-8, a long
// status) reads as far as it goes, on one line and bounded.
TEST(Coletor, TextoDoEstado) {
    const EstadoColetor estado{1'700'000'000'123, 60, "09:05 — 3 enviada(s)", CodigoStatus::Enviadas, 3, Etapa::Tls};
    EXPECT_EQ(estado_do_texto(texto_do_estado(estado)), estado);
    // Agents of earlier versions read fim_ms, intervalo_min and status.
    EXPECT_EQ(texto_do_estado(EstadoColetor{5, 60, "a\r\nb", CodigoStatus::Erro, std::nullopt, Etapa::Rede}),
              "fim_ms=5\nintervalo_min=60\ncodigo=erro\netapa=rede\nstatus=a  b\n");
    const std::pair<std::string, EstadoColetor> lidos[] = {
        {"", {}},
        {"fim_ms=12x\nintervalo_min=\nstatus=ok\n", {std::nullopt, std::nullopt, "ok"}},
        {"status=\xff\xfe\r\nintervalo_min=-5\r\n", {std::nullopt, -5, "\xEF\xBF\xBD\xEF\xBF\xBD"}},
        {"outra=1\nfim_ms=99999999999999999999999\n", {}},
        // The least 64-bit number is a long's least where long has 64 bits
        // (Linux), and reads as none where it has 32 (Windows).
        {"fim_ms=-9223372036854775808\nintervalo_min=-9223372036854775808\n",
         {std::nullopt, std::numeric_limits<long>::digits >= 63 ? std::optional<long>(L_MIN) : std::nullopt, ""}},
        {"codigo=%n%s\u202e\netapa=lua\nenviados=-1\n", {}},
        {"codigo=enviadas\nenviados=1000000000001\n", {std::nullopt, std::nullopt, "", CodigoStatus::Enviadas}},
    };
    for (const auto& [texto, esperado] : lidos) EXPECT_EQ(estado_do_texto(texto), esperado) << texto;
    const std::string longo(10'000, 'a');
    const auto escrito = texto_do_estado(EstadoColetor{1, 1, longo});
    EXPECT_LE(escrito.size(), LIMITE_ESTADO_COLETOR_BYTES);
    EXPECT_EQ(estado_do_texto(escrito).status, std::string(LIMITE_STATUS_BYTES, 'a'));
}

// The machine's collector on a data folder of its own: one holder at a time
// in this process too, the lock released with it; the status file written
// whole and read back. The lock file is not what holds the lock: moved,
// made unreadable or replaced by a link, it lets no second holder in.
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
        const EstadoColetor estado{1'700'000'000'000, 15, "09:05 — 3 enviada(s)", CodigoStatus::Enviadas, 3, {}};
        primeiro.gravar_estado(estado);
        EXPECT_EQ(segundo.ler_estado(), estado);
        segundo.pedir_coleta();
        EXPECT_TRUE(fs::exists(caminho_flag()));
#if !defined(_WIN32)
        // What another account may do to the lock file while it is held.
        const std::pair<const char*, std::function<void()>> trocas[] = {
            {"renomeada", [] { fs::rename(caminho_trava_coletor(), caminho_trava_coletor().string() + ".x"); }},
            {"0000", [] { teste::escrever(caminho_trava_coletor(), ""), ::chmod(caminho_trava_coletor().c_str(), 0); }},
            {"link_pendente",
             [] { fs::remove(caminho_trava_coletor()), fs::create_symlink("nada", caminho_trava_coletor()); }},
        };
        for (const auto& [nome, trocar] : trocas) {
            SCOPED_TRACE(nome);
            trocar();
            EXPECT_FALSE(segundo.coletar_aqui());
            EXPECT_FALSE(coletor_da_maquina(log).coletar_aqui());
            EXPECT_TRUE(primeiro.coletar_aqui());
            fs::remove(caminho_trava_coletor());
        }
#endif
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
    teste::definir_ambiente("PROGRAMDATA", antes);
}

// The service collects whatever the lock says (a session that held it
// before the service was installed), and takes the lock once it is free, so
// that no other process collects beside it.
TEST(Coletor, DoServicoColetaSemATravaEATomaQuandoLivre) {
    const auto antes = plataforma::variavel_ambiente("PROGRAMDATA");
    const fs::path raiz = teste::pasta_temporaria() / "servico";
    fs::create_directories(raiz);
    teste::definir_ambiente("PROGRAMDATA", plataforma::utf8_de_caminho(raiz));
    std::vector<std::string> linhas;
    FuncaoLog log = [&linhas](const std::string& l) { linhas.push_back(l); };
    {
        auto sessao = coletor_da_maquina(log);
        ASSERT_TRUE(sessao.coletar_aqui());
        auto servico = coletor_do_servico(log);
        EXPECT_TRUE(servico.coletar_aqui());
        EXPECT_FALSE(coletor_da_maquina(log).coletar_aqui());
        sessao = DependenciasColetor{};
        EXPECT_TRUE(servico.coletar_aqui());
        EXPECT_FALSE(coletor_da_maquina(log).coletar_aqui());
    }
    EXPECT_TRUE(linhas.empty());
    teste::definir_ambiente("PROGRAMDATA", antes);
}

#if !defined(_WIN32)
// A data folder another account replaced by a link: the lock is not had
// there, one line says why (once while the reason stays), and the process
// stands by, trying again at every step.
TEST(Coletor, PastaQueNaoPodeSerTravadaDeixaEmEspera) {
    const auto antes = plataforma::variavel_ambiente("PROGRAMDATA");
    const fs::path tmp = teste::pasta_temporaria();
    const fs::path raiz = tmp / "raiz-link";
    fs::create_directories(tmp / "alvo");
    fs::create_directories(raiz);
    fs::create_directory_symlink(tmp / "alvo", raiz / NOME_PASTA_DADOS);
    teste::definir_ambiente("PROGRAMDATA", plataforma::utf8_de_caminho(raiz));
    std::vector<std::string> linhas;
    auto coletor = coletor_da_maquina([&linhas](const std::string& l) { linhas.push_back(l); });
    EXPECT_FALSE(coletor.coletar_aqui());
    EXPECT_FALSE(coletor.coletar_aqui());
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_EQ(linhas[0], texto_trava_inutilizavel("não foi possível travar " + (raiz / NOME_PASTA_DADOS).string() +
                                                  ": é um link"));
    EXPECT_TRUE(fs::is_empty(tmp / "alvo"));
    teste::definir_ambiente("PROGRAMDATA", antes);
}
#endif

TEST(Evento, EsperaVoltaNaHoraQuandoJaDefinido) {
    Evento e;
    EXPECT_FALSE(e.esperar(std::chrono::milliseconds(0)));
    e.definir();
    EXPECT_TRUE(e.esperar(std::chrono::hours(1)));
    e.limpar();
    EXPECT_FALSE(e.definido());
}

}  // namespace
