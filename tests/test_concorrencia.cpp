// The tray's threads together, for ThreadSanitizer's sake as much as for the
// results: the worker runs real cycles whose core logs from threads of its
// own, while the menu's thread reads the status text and sets the events.

#include <gtest/gtest.h>
#include <stdlib.h>

#include <atomic>
#include <chrono>
#include <set>
#include <thread>

#include "apoio/interpretador_teste.h"
#include "apoio/servidor_teste.h"
#include "core/interpretador.h"
#include "core/nucleo.h"
#include "tray/laco.h"

using namespace agente;

namespace {

const std::string CORE_COM_THREADS = R"PY(VERSAO = '1.0'
import threading

def run_cycle(cfg, _log):
    def trabalhar(i):
        for j in range(200):
            _log('thread %d passo %d' % (i, j))
    threads = [threading.Thread(target=trabalhar, args=(i,)) for i in range(8)]
    for t in threads:
        t.start()
    for t in threads:
        t.join()
    return {'enviados': 1600}
)PY";

TEST(Concorrencia, ThreadsDoNucleoLogamEnquantoOMenuLe) {
    setenv("PROGRAMDATA", teste::pasta_temporaria().c_str(), 1);
    teste::ServidorTeste servidor;
    servidor.servir_core(CORE_COM_THREADS);
    const Configuracao cfg = teste::config_do_servidor(servidor.url(), "tok");

    EstadoCompartilhado c;
    c.flag_path = caminho_flag();
    std::atomic<int> ciclos{0};
    DependenciasLaco deps = dependencias_padrao();
    deps.ler_config = [&] { return std::optional<Configuracao>(cfg); };
    auto rodar = deps.rodar_ciclo;
    deps.rodar_ciclo = [&](const Configuracao& config, const FuncaoLog& log) {
        auto r = rodar(config, log);
        ++ciclos;
        return r;
    };
    deps.aguardar_passo = [](Evento& e) { return e.esperar(std::chrono::milliseconds(2)); };

    std::set<std::string> vistos;
    // As the tray does: the main thread runs no Python while the worker runs.
    liberar_gil_principal();
    {
        Trabalhador trabalhador(c, deps);
        // The menu: reads the status and asks for the next cycle at once.
        while (ciclos < 6) {
            vistos.insert(c.estado.texto().substr(0, 7));
            c.coletar_agora.definir();
            std::this_thread::sleep_for(std::chrono::microseconds(200));
        }
        trabalhador.parar_e_aguardar();
    }
    retomar_gil_principal();
    EXPECT_GE(ciclos.load(), 6);
    EXPECT_TRUE(c.estado.texto().ends_with(" — 1600 enviada(s)")) << c.estado.texto();
    // The core's lines reached the status while it ran.
    EXPECT_TRUE(vistos.count("thread ")) << vistos.size();
}

}  // namespace

int main(int argc, char** argv) { return teste::rodar_testes_com_interpretador(argc, argv); }
