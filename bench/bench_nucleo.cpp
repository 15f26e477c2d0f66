// In-process figures of one agent cycle, with the agent's own code.
//
//   bench_nucleo [Google Benchmark options]     the cycle: rodar_ciclo against
//                                               the server that BENCH_URL names;
//                                               the settings reader (BM_ler_ini)
//   bench_nucleo --memoria N1 N2                RSS and open descriptors after
//                                               N1 and after N2 cycles (JSON line)
//
// The data folder is the one PROGRAMDATA names; BENCH_TOKEN is the token.

#include <benchmark/benchmark.h>

#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>

#include "core/interpretador.h"
#include "core/nucleo.h"
#include "core/python.h"
#include "settings/config.h"

namespace {

std::string ambiente(const char* nome, const char* padrao) {
    const char* v = std::getenv(nome);
    return v ? v : padrao;
}

agente::Configuracao config_bench() {
    agente::Configuracao cfg;
    cfg.definir("servidor", "url", ambiente("BENCH_URL", "https://127.0.0.1:1"));
    cfg.definir("servidor", "token", ambiente("BENCH_TOKEN", "tok-bench"));
    cfg.definir("coleta", "community", "public");
    cfg.definir("coleta", "ip_range", "");
    cfg.definir("coleta", "intervalo_min", "60");
    return cfg;
}

// One cycle that must end as the core returned it; anything else stops the run.
bool ciclo(const agente::Configuracao& cfg, const agente::FuncaoLog& log, std::string& erro) {
    auto r = agente::rodar_ciclo(cfg, log);
    if (!r) {
        erro = r.falha().mensagem;
        return false;
    }
    if (r.valor().erro || r.valor().saida) {
        erro = r.valor().erro.value_or("saída pedida pelo núcleo");
        return false;
    }
    return true;
}

void BM_ciclo(benchmark::State& state) {
    const auto cfg = config_bench();
    std::string ultima;
    const agente::FuncaoLog log = [&ultima](const std::string& linha) { ultima = linha; };
    std::string erro;
    for (auto _ : state) {
        if (!ciclo(cfg, log, erro)) {
            state.SkipWithError((erro + " / " + ultima).c_str());
            break;
        }
    }
}
BENCHMARK(BM_ciclo)->Unit(benchmark::kMillisecond)->UseRealTime();

// The settings reader on a config.ini of 200,000 distinct keys (about 3 MB,
// past the bound a config.ini is read up to, so read here from memory).
void BM_ler_ini(benchmark::State& state) {
    std::string texto = "[servidor]\nurl = https://s.example\ntoken = t\n\n[coleta]\n";
    for (int i = 0; i < 200000; ++i) texto += "chave" + std::to_string(i) + " = valor " + std::to_string(i) + "\n";
    for (auto _ : state) {
        auto cfg = agente::ler_ini(texto);
        if (!cfg || !cfg.valor().valor("coleta", "chave199999")) {
            state.SkipWithError("a leitura falhou");
            break;
        }
        benchmark::DoNotOptimize(cfg);
    }
}
BENCHMARK(BM_ler_ini)->Unit(benchmark::kMillisecond)->UseRealTime();

long rss_kib() {
    std::ifstream statm("/proc/self/statm");
    long paginas_total = 0, residentes = 0;
    statm >> paginas_total >> residentes;
    return residentes * (sysconf(_SC_PAGESIZE) / 1024);
}

long descritores() {
    long n = 0;
    for ([[maybe_unused]] const auto& e : std::filesystem::directory_iterator("/proc/self/fd")) ++n;
    return n - 1;  // the iterator's own
}

int memoria(long n1, long n2) {
    const auto cfg = config_bench();
    long linhas = 0;
    const agente::FuncaoLog log = [&linhas](const std::string&) { ++linhas; };
    std::string erro;
    long rss1 = 0, fds1 = 0;
    for (long i = 1; i <= n2; ++i) {
        if (!ciclo(cfg, log, erro)) {
            std::fprintf(stderr, "ciclo %ld: %s\n", i, erro.c_str());
            return 1;
        }
        if (i == n1) {
            rss1 = rss_kib();
            fds1 = descritores();
        }
    }
    std::printf("{\"ciclos\": [%ld, %ld], \"rss_kib\": [%ld, %ld], \"fds\": [%ld, %ld], \"linhas\": %ld}\n", n1, n2,
                rss1, rss_kib(), fds1, descritores(), linhas);
    return 0;
}

}  // namespace

int main(int argc, char** argv) {
    agente::usar_interpretador(agente::python::interface());
    auto pronto = agente::preparar_interpretador();
    if (!pronto) {
        std::fprintf(stderr, "%s\n", pronto.falha().mensagem.c_str());
        return 1;
    }
    if (argc == 4 && std::string(argv[1]) == "--memoria") return memoria(std::atol(argv[2]), std::atol(argv[3]));
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv)) return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
