// config.ini: the reading rules, the file gravar_config writes, the data
// folder and the token at rest.

#include <gtest/gtest.h>
#include <sys/stat.h>

#include <functional>
#include <sodium.h>

#include <atomic>
#include <cstdio>
#include <fstream>
#include <random>
#include <sstream>
#include <thread>

#include <nlohmann/json.hpp>

#include "apoio/ini_json.h"
#include "apoio/servidor_teste.h"
#include "platform/plataforma.h"
#include "settings/config.h"
#include "valores_teste.h"

namespace fs = std::filesystem;
using agente::Configuracao;

namespace {

using teste::ler;
using teste::escrever;
using teste::PastaTemporaria;

// PROGRAMDATA for one test, restored afterwards.
struct ProgramData {
    // Initialised before the constructor body runs, so it holds the value from before this object
    // changed it.
    std::optional<std::string> antes = agente::plataforma::variavel_ambiente("PROGRAMDATA");
    // Passing nothing removes the variable, which is not the same as setting it to empty; the
    // BaseDir test tries both.
    explicit ProgramData(const std::optional<fs::path>& valor) {
        teste::definir_ambiente("PROGRAMDATA", valor ? std::optional(valor->string()) : std::nullopt);
    }
    ~ProgramData() { teste::definir_ambiente("PROGRAMDATA", antes); }
};

// A compact picture of parsed settings: "(D)k=v;" for DEFAULT keys, then
// "[secao]k=v;..." per section, in file order.
std::string retrato(const Configuracao& cfg) {
    // DEFAULT keys lead wherever they stood in the text, and a section without keys still shows,
    // as "[t]". A continued value keeps its line breaks in the picture.
    std::string r;
    for (const auto& [k, v] : cfg.padrao()) r += "(D)" + k + "=" + v + ";";
    for (const auto& [nome, chaves] : cfg.secoes()) {
        r += "[" + nome + "]";
        for (const auto& [k, v] : chaves) r += k + "=" + v + ";";
    }
    return r;
}

// --- Reading rules -------------------------------------------------------------

struct CasoIni {
    const char* nome;
    std::string texto;
    std::optional<std::string> esperado;  // nothing: the text does not parse
};

const std::optional<std::string> FALHA = std::nullopt;

// Several rows hang on indentation. After "a = 1" at column zero an indented "[t]" continues the
// value, giving "a=1\n[t]", while with no value open an indented header is a header. An indented
// key continues nothing unless it is deeper than the key before it, so "  a = 1" and "  b = 2"
// stay two keys.
TEST(LerIni, RegrasDeLeitura) {
    const CasoIni casos[] = {
        {"vazio", "", ""},
        {"basico", "[s]\na = 1\n", "[s]a=1;"},
        {"secoes distinguem maiusculas", "[S]\n[s]\n", "[S][s]"},
        {"chaves em minusculas, valor intacto", "[s]\nChAvE = XyZ\n", "[s]chave=XyZ;"},
        {"chave nao ASCII em minusculas", "[s]\nAÇÃO = Sim\n", "[s]ação=Sim;"},
        {"dois pontos separam", "[s]\na : 1\n", "[s]a=1;"},
        {"espacos em volta caem", "[s]\n  a\t=\t 1  \n", "[s]a=1;"},
        {"espaco Unicode em volta cai", "[s]\na =\u00a0x\u3000\n", "[s]a=x;"},
        {"primeiro separador vale", "[s]\na:b=c\nd = e = f:g\n", "[s]a=b=c;d=e = f:g;"},
        {"chave com espaco interno", "[s]\na b = 1\n", "[s]a b=1;"},
        {"valor vazio", "[s]\na =\nb:\n", "[s]a=;b=;"},
        {"comentarios de linha inteira", "# x\n; y\n\n[s]\n   # z\n\t; w\na = 1\n", "[s]a=1;"},
        {"sem comentario no fim da linha", "[s]\na = 5 ; cinco # e mais\n", "[s]a=5 ; cinco # e mais;"},
        {"continuacao", "[s]\na = 1\n  2\n\t3\n", "[s]a=1\n2\n3;"},
        {"linha vazia dentro do valor", "[s]\na = 1\n\n  2\n", "[s]a=1\n\n2;"},
        {"linhas vazias no fim do valor caem", "[s]\na = 1\n\n\nb = 2\n", "[s]a=1;b=2;"},
        {"comentario dentro do valor continuado", "[s]\na = 1\n# c\n  2\n", "[s]a=1\n2;"},
        {"cabecalho recuado e continuacao", "[s]\na = 1\n  [t]\n", "[s]a=1\n[t];"},
        {"cabecalho recuado sem valor aberto", "  [s]\na = 1\n", "[s]a=1;"},
        {"chave recuada nao continua a anterior", "[s]\n  a = 1\n  b = 2\n", "[s]a=1;b=2;"},
        {"texto depois do cabecalho", "[s] resto\n[a]b]\n", "[s][a]b]"},
        {"sem interpolacao", "[s]\na = 100%\nb = %(a)s %%\n", "[s]a=100%;b=%(a)s %%;"},
        {"CR LF", "[s]\r\na = 1\r\n  2\r\n", "[s]a=1\n2;"},
        {"CR sozinho", "[s]\ra = 1\r", "[s]a=1;"},
        {"DEFAULT nao e secao", "[DEFAULT]\nintervalo_min = 5\n[coleta]\n", "(D)intervalo_min=5;[coleta]"},
        {"DEFAULT duas vezes", "[DEFAULT]\na = 1\n[DEFAULT]\nb = 2\n", "(D)a=1;(D)b=2;"},
        {"default em minusculas e secao comum", "[default]\na = 1\n", "[default]a=1;"},
        {"linha de outro tipo", "[s]\nsolto\n", FALHA},
        {"cabecalho vazio", "[s]\n[]\n", FALHA},
        {"chave sem nome", "[s]\n= 1\n", FALHA},
        {"texto antes da primeira secao", "a = 1\n[s]\n", FALHA},
        {"continuacao antes da primeira secao", "  a\n[s]\n", FALHA},
        {"marca de ordem de bytes", "\xEF\xBB\xBF[s]\na = 1\n", FALHA},
        {"marca de ordem de bytes antes de comentario", "\xEF\xBB\xBF# x\n[s]\n", FALHA},
        {"secao repetida", "[s]\n[t]\n[s]\n", FALHA},
        {"chave repetida", "[s]\na = 1\nA = 2\n", FALHA},
        {"chave repetida em DEFAULT repetido", "[DEFAULT]\na = 1\n[DEFAULT]\na = 2\n", FALHA},
        {"nao UTF-8", "[s]\na = \xff\n", FALHA},
        {"UTF-8 com surrogate", "[s]\na = \xed\xa0\x80\n", FALHA},
        {"UTF-8 longo demais", "[s]\na = \xc0\xaf\n", FALHA},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        auto r = agente::ler_ini(caso.texto);
        if (!caso.esperado) {
            EXPECT_FALSE(r.ok()) << (r.ok() ? retrato(r.valor()) : "");
            if (!r.ok()) {
                EXPECT_FALSE(r.falha().mensagem.empty());
            }
        } else {
            ASSERT_TRUE(r.ok()) << r.falha().mensagem;
            EXPECT_EQ(retrato(r.valor()), *caso.esperado);
        }
    }
}

// DEFAULT is a fallback, not a section: coleta keeps its own x = c, servidor gets d, and an absent
// section gets nothing even though DEFAULT has x. Lookup ignores the case of keys, so
// INTERVALO_MIN finds 5.
TEST(LerIni, ChavesDeDefaultValemEmCadaSecao) {
    auto r = agente::ler_ini("[DEFAULT]\nIntervalo_Min = 5\nx = d\n[coleta]\nx = c\n[servidor]\n");
    ASSERT_TRUE(r.ok());
    const auto& cfg = r.valor();
    EXPECT_FALSE(cfg.tem_secao("DEFAULT"));
    EXPECT_EQ(cfg.valor("coleta", "INTERVALO_MIN"), "5");
    EXPECT_EQ(cfg.valor("coleta", "x"), "c");
    EXPECT_EQ(cfg.valor("servidor", "x"), "d");
    EXPECT_EQ(cfg.valor("ausente", "x"), std::nullopt);
}

// --- Against Python's configparser ---------------------------------------------

// Lines that meet the corners of the format; most are well formed, so that
// a good share of the generated files parse.
const char* const LINHAS_BOAS[] = {
    "[s]",
    "[S]",
    "[DEFAULT]",
    "  [s]",
    "[t] resto",
    "[a]b]",
    "[ s ]",
    "[coleta]",
    "a = 1",
    "A=2",
    "a:b=c",
    "b : x = y",
    " c = y",
    "    d = z",
    "\tk=v",
    "k =",
    "x y = 1 ; c",
    "e = 100%",
    "%p = %(a)s",
    "AÇÃO = Sim",
    "k\u00a0= v\u3000",
    "\u3000k2 = v",
    "İi = 1",
    "# c",
    "; c",
    "   # c",
    "\t; c",
    "",
    "",
    "   ",
    "\u00a0",
    "  cont",
    "\tcont2",
    "      [u]",
    "  # dentro",
    " ; dentro",
    "   = x",
    "  : y",
    "k = v\x0b",
    "\x1c",
    "\u0085k = v\u2028",
    "  \u2029",
    "\u2000[s]\u200a",
};
// Lines that usually spoil a file. Context decides for some: " : v" after a key at column zero is
// a plain continuation.
const char* const LINHAS_RUINS[] = {"k", "= v", " : v", "[]", "[s", "\xEF\xBB\xBF[s]", "\xff", "a = \xc3"};
// Repeats are weights: \n is drawn three times in five, \r\n and \r once each.
const char* const FINS_DE_LINHA[] = {"\n", "\n", "\n", "\r\n", "\r"};

// Builds a file of one to nine random lines. About 85 in 100 files start with an added section
// header, and each line has a 6 in 100 chance of being a bad one, so a nine-line file escapes bad
// lines about 57 times in 100.
std::string texto_aleatorio(std::mt19937& rng) {
    // Takes the list by reference so that it stays an array and std::size can count it. The bounds
    // of the distribution are inclusive, hence the minus one.
    auto escolher = [&](auto& lista) {
        return lista[std::uniform_int_distribution<size_t>(0, std::size(lista) - 1)(rng)];
    };
    std::uniform_int_distribution<int> cem(0, 99);
    std::string texto;
    if (cem(rng) < 85) texto += "[s]\n";
    const int n = std::uniform_int_distribution<int>(1, 9)(rng);
    for (int i = 0; i < n; ++i) {
        texto += cem(rng) < 6 ? escolher(LINHAS_RUINS) : escolher(LINHAS_BOAS);
        // Lines in between need an ending or they would merge. Only the last may go without one,
        // about one time in five, which covers files that stop without a line break.
        if (i + 1 < n || cem(rng) < 80) texto += escolher(FINS_DE_LINHA);
    }
    return texto;
}

// Prints one JSON line per file, in number order, with "ERRO" for a file that Python refuses. It
// reads _sections because items() on a section would mix the DEFAULT keys into it, and it uses
// lists of pairs so that key order counts in the comparison.
const char* const SCRIPT_PYTHON = R"PY(
import configparser, json, sys
pasta, n = sys.argv[1], int(sys.argv[2])
for i in range(n):
    c = configparser.ConfigParser(interpolation=None, strict=True)
    try:
        c.read(f"{pasta}/{i}.ini", encoding="utf-8")
    except Exception:
        print(json.dumps("ERRO"))
        continue
    print(json.dumps({"DEFAULT": [[k, v] for k, v in c.defaults().items()],
                      "secoes": [[s, [[k, v] for k, v in c._sections[s].items()]] for s in c.sections()]}))
)PY";

// Compares ler_ini with Python on 400 generated files. They are all written first and read by one
// Python process, whose output line i is then matched with text i.
TEST(LerIni, LeComoOConfigparserDoPython) {
    PastaTemporaria pasta;
    const int n = 400;
    // A fixed seed makes a failing file number reproducible with the same standard library.
    std::mt19937 rng(20240611);
    std::vector<std::string> textos;
    for (int i = 0; i < n; ++i) {
        textos.push_back(texto_aleatorio(rng));
        escrever(pasta.caminho / (std::to_string(i) + ".ini"), textos.back());
    }
    escrever(pasta.caminho / "ler.py", SCRIPT_PYTHON);

    const auto leitura = teste::executar({AGENTE_PYTHON, teste::caminho_unix(pasta.caminho / "ler.py"),
                                          teste::caminho_unix(pasta.caminho), std::to_string(n)});
    ASSERT_EQ(leitura.status, 0) << leitura.saida;

    std::istringstream linhas(leitura.saida);
    std::string linha;
    int aceitos = 0, recusados = 0;
    for (int i = 0; i < n; ++i) {
        ASSERT_TRUE(std::getline(linhas, linha)) << "python parou no arquivo " << i;
        const auto python = nlohmann::json::parse(linha);
        const auto nosso = teste::ini_em_json(agente::ler_ini(textos[i]));
        EXPECT_EQ(nosso, python) << "arquivo " << i << ":\n" << nlohmann::json(textos[i]).dump();
        (python == "ERRO" ? recusados : aceitos)++;
    }
    // The generator must reach both outcomes, or the comparison proves little.
    EXPECT_GT(aceitos, n / 4);
    // With n = 400 this asks for more than 20 refusals, and the line above for more than 100
    // accepted files.
    EXPECT_GT(recusados, n / 20);
}

// --- Whole numbers ---------------------------------------------------------------

TEST(Configuracao, Inteiro) {
    // The number must be plain decimal: surrounding blanks and a joined sign pass, so " \t+7 "
    // gives 7, but "+ 5", "1_000" and a non-ASCII digit fail. A value too large for the type fails
    // too instead of being clamped. An empty value is an error, unlike an absent key, which takes
    // the default.
    struct Caso {
        const char* valor;  // nullptr: the key is absent
        std::optional<long> esperado;
    };
    const Caso casos[] = {
        {nullptr, 60},
        {"42", 42},
        {" \t+7 ", 7},
        {"-3", -3},
        {"0", 0},
        {"007", 7},
        {"", std::nullopt},
        {"abc", std::nullopt},
        {"5 ; cinco", std::nullopt},
        {"1_000", std::nullopt},
        {"4.5", std::nullopt},
        {"+ 5", std::nullopt},
        {"0x10", std::nullopt},
        {"\u0663", std::nullopt},
        {"99999999999999999999999", std::nullopt},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.valor ? caso.valor : "(ausente)");
        Configuracao cfg;
        // Creates the section without the key under test, so the absent case is a missing key; a
        // missing section is tested after the loop.
        cfg.definir("coleta", "outra", "1");
        if (caso.valor) cfg.definir("coleta", "intervalo_min", caso.valor);
        auto r = cfg.inteiro("coleta", "intervalo_min", agente::INTERVALO_PADRAO_MIN);
        ASSERT_EQ(r.ok(), caso.esperado.has_value());
        if (r.ok()) {
            EXPECT_EQ(r.valor(), *caso.esperado);
        }
    }

    Configuracao sem_secao;
    EXPECT_EQ(sem_secao.inteiro("coleta", "intervalo_min", 60).valor(), 60);

    Configuracao ruim;
    ruim.definir("coleta", "intervalo_min", "abc");
    EXPECT_EQ(ruim.inteiro("coleta", "intervalo_min", 60).falha().mensagem,
              "intervalo_min não é um número inteiro: 'abc'");
}

// --- Files ----------------------------------------------------------------------

class ArquivoConfig : public ::testing::Test {
protected:
    // These members depend on declaration order: the folder must be there before PROGRAMDATA
    // points to it, and destruction in reverse restores the variable before raiz is destroyed.
    PastaTemporaria raiz;
    ProgramData programdata{raiz.caminho};
    fs::path pasta = raiz.caminho / agente::NOME_PASTA_DADOS;

    void SetUp() override { agente::valores::definir_servidor_url_teste("https://servidor.teste"); }
};

TEST_F(ArquivoConfig, GravarConfigEscreveOTextoExato) {
    ASSERT_TRUE(agente::gravar_config("tok%en").ok());
    const std::string texto = ler(pasta / "config.ini");

    // Lines end as the platform's text files do.
    const std::string fim = agente::plataforma::FIM_DE_LINHA;
    const std::string marca = "token = ";
    const auto inicio = texto.find(marca) + marca.size();
    // The protected token is cut from the file itself and checked by unprotecting it, then put
    // back into the expected text, so the comparison covers the rest byte for byte.
    const std::string protegido = texto.substr(inicio, texto.find(fim, inicio) - inicio);
    EXPECT_TRUE(agente::plataforma::esta_protegido(protegido));
    EXPECT_EQ(agente::plataforma::desproteger(protegido), "tok%en");

    // A key without a value keeps the space after its equals sign, and a blank line closes each
    // section, the last included.
    EXPECT_EQ(texto, "[servidor]" + fim + "url = https://servidor.teste" + fim + "token = " + protegido + fim + fim +
                         "[coleta]" + fim + "community = public" + fim + "ip_range = " + fim + "intervalo_min = 60" +
                         fim + "timeout = 2" + fim + "workers = 64" + fim + fim);
}

TEST_F(ArquivoConfig, GravarConfigSubstituiOArquivoEditadoAMao) {
    fs::create_directories(pasta);
    escrever(
        pasta / "config.ini",
        "[servidor]\nurl = https://outro.example\ntoken = velho\n[coleta]\nworkers = 8\nextra = 1\n[minha]\nx = 1\n");
    ASSERT_TRUE(agente::gravar_config("novo").ok());

    auto cfg = agente::ler_config_silencioso();
    ASSERT_TRUE(cfg);
    // Nothing of the old file survives: workers goes from 8 to 64, extra and [minha] vanish, and
    // url is the built-in one. The token shows in clear because reading unprotects it.
    EXPECT_EQ(retrato(*cfg),
              "[servidor]url=https://servidor.teste;token=novo;"
              "[coleta]community=public;ip_range=;intervalo_min=60;timeout=2;workers=64;");
}

// One thread rewrites config.ini 300 times while this one reads it. The workers key stands on the
// last line with content, so a file cut short would lose it.
TEST_F(ArquivoConfig, LeitorConcorrenteNuncaVeArquivoPelaMetade) {
    ASSERT_TRUE(agente::gravar_config("inicial").ok());
    std::atomic<bool> fim{false};
    std::thread escritor([&] {
        // Token lengths cycle through 0, 300 and so on up to 1800, so consecutive files differ in
        // size and a partial write would show.
        for (int i = 0; i < 300; ++i) agente::gravar_config(std::string(static_cast<size_t>(i % 7) * 300, 'x'));
        fim = true;
    });
    int leituras = 0;
    // Reads at least once even when the writer finishes before the loop starts.
    while (!fim || leituras == 0) {
        auto cfg = agente::ler_config_silencioso();
        ASSERT_TRUE(cfg) << "leitura " << leituras;
        ASSERT_EQ(cfg->valor("coleta", "workers"), "64") << "leitura " << leituras;
        ASSERT_TRUE(cfg->valor("servidor", "token")) << "leitura " << leituras;
        ++leituras;
    }
    escritor.join();
}

TEST_F(ArquivoConfig, TokenNaLeitura) {
    // A value protected on another machine: same form, another key.
    auto de_outra_maquina = [](const std::string& texto) {
        // sodium_init returns 1 when the library is already set up, so only a negative value is a
        // failure.
        EXPECT_GE(sodium_init(), 0);
        unsigned char chave[crypto_secretbox_KEYBYTES];
        randombytes_buf(chave, sizeof chave);
        // The layout is nonce, then authentication tag and ciphertext. For "segredo" that is 24 +
        // 16 + 7 = 47 bytes.
        std::vector<unsigned char> caixa(crypto_secretbox_NONCEBYTES + crypto_secretbox_MACBYTES + texto.size());
        randombytes_buf(caixa.data(), crypto_secretbox_NONCEBYTES);
        crypto_secretbox_easy(caixa.data() + crypto_secretbox_NONCEBYTES,
                              reinterpret_cast<const unsigned char*>(texto.data()), texto.size(), caixa.data(), chave);
        // The length counts the terminating NUL: 47 bytes need 64 characters plus one. Going
        // through c_str() below drops that NUL.
        std::string b64(sodium_base64_encoded_len(caixa.size(), sodium_base64_VARIANT_ORIGINAL), '\0');
        sodium_bin2base64(b64.data(), b64.size(), caixa.data(), caixa.size(), sodium_base64_VARIANT_ORIGINAL);
        return "lorva-protegido:1:" + std::string(b64.c_str());
    };
    const std::string daqui = agente::plataforma::proteger("segredo").valor();
    const std::string de_fora = de_outra_maquina("segredo");
    // Confirms that the sample has the protected form, so its case fails on the key and not on
    // being taken for clear text.
    ASSERT_TRUE(agente::plataforma::esta_protegido(de_fora));

    struct Caso {
        const char* nome;
        std::string valor_no_arquivo;
        std::string esperado;
    };
    // A token that cannot be unprotected reads as empty rather than as its stored text, so the
    // stored form is not mistaken for a token. Text without the prefix is taken as typed.
    const Caso casos[] = {
        {"protegido nesta maquina", daqui, "segredo"},
        {"em claro, escrito a mao", "abc123", "abc123"},
        {"protegido em outra maquina", de_fora, ""},
        {"forma protegida estragada", "lorva-protegido:1:@@@", ""},
    };
    fs::create_directories(pasta);
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        escrever(pasta / "config.ini", "[servidor]\nurl = u\ntoken = " + caso.valor_no_arquivo + "\n");
        auto cfg = agente::ler_config_silencioso();
        ASSERT_TRUE(cfg);
        EXPECT_EQ(cfg->valor("servidor", "token"), caso.esperado);
        EXPECT_EQ(agente::carregar_config([](const std::string&) {}).valor("servidor", "token"), caso.esperado);
    }
}

// Every failure is one line, whatever it quotes: a value continued on the
// next line of config.ini, or any text with a line break.
TEST(Falha, SempreUmaLinha) {
    // The indented 6 continues the value, which then holds a line break; the message shows it as
    // '5 6'.
    auto cfg = agente::ler_ini("[coleta]\nintervalo_min = 5\n  6\n");
    ASSERT_TRUE(cfg);
    auto intervalo = cfg.valor().inteiro("coleta", "intervalo_min", 60);
    ASSERT_FALSE(intervalo);
    EXPECT_EQ(intervalo.falha().mensagem, "intervalo_min não é um número inteiro: '5 6'");

    // \r\n counts as one break and gives one space, while two \n give two. Breaks at the ends
    // become spaces too and are not trimmed.
    const std::pair<std::string, std::string> textos[] = {
        {"a\nb", "a b"}, {"a\r\nb", "a b"}, {"a\rb", "a b"}, {"\n\nfim\r", "  fim "}, {"sem quebra", "sem quebra"}};
    for (const auto& [texto, linha] : textos) EXPECT_EQ(agente::Falha(agente::Etapa::Rede, texto).mensagem, linha);
}

TEST_F(ArquivoConfig, LeitoresConformeOArquivo) {
    fs::create_directories(pasta);
    std::vector<std::string> linhas;
    auto guardar = [&](const std::string& l) { linhas.push_back(l); };

    // Does not parse (a byte-order mark): no settings, or empty ones and one line.
    escrever(pasta / "config.ini", "\xEF\xBB\xBF[servidor]\nurl = u\n");
    // The silent reader separates the cases: it gives nothing when the text does not parse or the
    // file is absent, but a value without sections when something is there that cannot be read.
    EXPECT_FALSE(agente::ler_config_silencioso());
    EXPECT_TRUE(agente::carregar_config(guardar).secoes().empty());
    ASSERT_EQ(linhas.size(), 1u);
    EXPECT_TRUE(linhas[0].starts_with("config.ini inválido (")) << linhas[0];
    EXPECT_TRUE(linhas[0].ends_with("); usando configuração vazia")) << linhas[0];

    // Exists but cannot be read as a file: empty settings, one line that says
    // why, and at once: a named pipe without a writer is never waited on, a
    // device that never ends is never read.
    const fs::path config = pasta / "config.ini";
    const std::pair<const char*, std::function<void()>> nao_arquivos[] = {
        {"pasta", [&] { fs::create_directory(config); }},
#if !defined(_WIN32)
        {"pipe nomeado", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0644), 0); }},
        {"dispositivo sem fim", [&] { fs::create_symlink("/dev/zero", config); }},
        {"dispositivo vazio", [&] { fs::create_symlink("/dev/null", config); }},
#endif
    };
    for (const auto& [nome, criar] : nao_arquivos) {
        SCOPED_TRACE(nome);
        linhas.clear();
        // Clears what the previous case left; on a link this takes the link away, not the device
        // behind it.
        fs::remove(config);
        criar();
        auto silencioso = agente::ler_config_silencioso();
        ASSERT_TRUE(silencioso);
        EXPECT_TRUE(silencioso->secoes().empty());
        EXPECT_TRUE(agente::carregar_config(guardar).secoes().empty());
        ASSERT_EQ(linhas.size(), 1u);
        EXPECT_TRUE(linhas[0].starts_with("config.ini não pode ser lido (")) << linhas[0];
        EXPECT_FALSE(agente::ler_arquivo(config, agente::LIMITE_CONFIG_BYTES));
    }
    fs::remove(config);

    // Larger than its bound: read as one that cannot be read (and said so),
    // without reading it (a sparse file of 1 GiB takes no disk and would take
    // the memory).
    const std::string inicio = "[servidor]\nurl = https://s.example\ntoken = t\n#";
    const std::pair<const char*, unsigned long long> tamanhos[] = {
        {"no limite", agente::LIMITE_CONFIG_BYTES},
        {"um byte além", agente::LIMITE_CONFIG_BYTES + 1},
        {"1 GiB esparso", 1ull << 30},
    };
    for (const auto& [nome, tamanho] : tamanhos) {
        SCOPED_TRACE(nome);
        linhas.clear();
        // Files near the limit are written in full, padded to the exact size. The 1 GiB one is
        // stretched by resize_file, so no string of that size is built here.
        if (tamanho <= 2 * agente::LIMITE_CONFIG_BYTES) {
            escrever(config, inicio + std::string(tamanho - inicio.size(), 'x'));
        } else {
            escrever(config, inicio);
            fs::resize_file(config, tamanho);
        }
        auto silencioso = agente::ler_config_silencioso();
        ASSERT_TRUE(silencioso);
        // The limit is inclusive: exactly LIMITE_CONFIG_BYTES parses without a log line, while one
        // byte more gives empty settings and one line.
        const bool cabe = tamanho <= agente::LIMITE_CONFIG_BYTES;
        EXPECT_EQ(silencioso->tem_secao("servidor"), cabe);
        EXPECT_EQ(agente::carregar_config(guardar).tem_secao("servidor"), cabe);
        EXPECT_EQ(linhas.size(), cabe ? 0u : 1u);
    }
    fs::remove(config);

    // Absent.
    EXPECT_FALSE(agente::ler_config_silencioso());
#if defined(_WIN32)
    // There a death test runs in a new process, whose fixture makes a folder of its own.
    const std::string esperado = "config.ini não encontrado em .*\\\\VuvizOdudeAgente\\\\config\\.ini";
#else
    const std::string esperado = "config.ini não encontrado em " + (pasta / "config.ini").string();
#endif
    // With no file carregar_config ends the process with status 1, so it runs in the child of a
    // death test. The log line goes to stderr because that is where the pattern is matched.
    EXPECT_EXIT(agente::carregar_config([](const std::string& l) { std::fprintf(stderr, "%s\n", l.c_str()); }),
                ::testing::ExitedWithCode(1), esperado);
}

// The installer's question, asked as root of a folder the group writes: only
// a token in a regular config.ini of the data folder itself counts, the read
// never waits, and the folder is never created (the package makes it, with
// its group and mode, after asking).
TEST_F(ArquivoConfig, TemTokenSoNumArquivoComumSemCriarNemEsperar) {
    const fs::path config = pasta / "config.ini";
    // The question is whether a token is written, not whether it can be unprotected, so a short
    // text behind the prefix is enough.
    const std::string com_token = "[servidor]\nurl = https://s.example\ntoken = lorva-protegido:1:abc\n";
    // Asked before the cases below create the folder, since this is the moment when a call could
    // create it unnoticed.
    EXPECT_FALSE(agente::config_tem_token());
    EXPECT_FALSE(fs::exists(pasta)) << "a pergunta criou a pasta de dados";

    const fs::path fora = raiz.caminho / "fora";
    // Real tokens outside the data folder, one for the file link and one for the folder link. A
    // false answer in those cases thus comes from the link and not from a missing token.
    fs::create_directories(fora / agente::NOME_PASTA_DADOS);
    escrever(fora / "config.ini", com_token);
    escrever(fora / agente::NOME_PASTA_DADOS / "config.ini", com_token);
    struct Caso {
        const char* nome;
        std::function<void()> preparar;
        bool tem;
    };
    const Caso casos[] = {
        {"ausente", [] {}, false},
        {"com token", [&] { escrever(config, com_token); }, true},
        {"token vazio", [&] { escrever(config, "[servidor]\nurl = u\ntoken =   \n"); }, false},
        {"token em outra seção", [&] { escrever(config, "[coleta]\ntoken = t\n"); }, false},
        {"não se lê como INI", [&] { escrever(config, "\xEF\xBB\xBF" + com_token); }, false},
        {"além do limite", [&] { escrever(config, com_token + "#" + std::string(agente::LIMITE_CONFIG_BYTES, 'x')); },
         false},
        {"uma pasta", [&] { fs::create_directory(config); }, false},
#if !defined(_WIN32)
        {"link para um arquivo com token", [&] { fs::create_symlink(fora / "config.ini", config); }, false},
        {"pipe nomeado sem escritor", [&] { ASSERT_EQ(::mkfifo(config.c_str(), 0644), 0); }, false},
        {"pasta de dados que é um link",
         [&] {
             fs::remove_all(pasta);
             fs::create_directory_symlink(fora / agente::NOME_PASTA_DADOS, pasta);
         },
         false},
#endif
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        // If the data folder is a link, it must go before config is cleared; remove_all would
        // otherwise reach through it and delete the copy in fora.
        if (fs::is_symlink(pasta)) fs::remove(pasta);
        fs::create_directories(pasta);
        fs::remove_all(config);
        caso.preparar();
        EXPECT_EQ(agente::config_tem_token(), caso.tem);
    }
}

TEST_F(ArquivoConfig, GravarFlag) {
    ASSERT_TRUE(agente::gravar_flag().ok());
    EXPECT_EQ(agente::caminho_flag(), pasta / "coletar.flag");
    EXPECT_EQ(ler(pasta / "coletar.flag"), "1");
}

// --- Data folder ------------------------------------------------------------------

TEST(BaseDir, ConformePROGRAMDATA) {
    PastaTemporaria tmp;
    const fs::path exe = agente::plataforma::executavel().parent_path();
    // Two ways to make creation fail: a parent that is a file, and a file already bearing the data
    // folder's name.
    escrever(tmp.caminho / "arquivo", "x");
    fs::create_directories(tmp.caminho / "ocupada");
    escrever(tmp.caminho / "ocupada" / agente::NOME_PASTA_DADOS, "x");

    // Noted before base_dir can create the folder, so the clean-up at the end removes it only if
    // this test made it.
    const bool existia_ao_lado = fs::exists(exe / agente::NOME_PASTA_DADOS);
    struct Caso {
        const char* nome;
        std::optional<fs::path> programdata;
        fs::path esperado;
    };
    // Three outcomes: a usable PROGRAMDATA gets the folder inside it, missing parents included; an
    // unset or empty one puts it beside the executable; and when the folder cannot be created
    // under PROGRAMDATA, the executable's own folder is used as it is.
    const Caso casos[] = {
        {"definida", tmp.caminho / "raiz" / "funda", tmp.caminho / "raiz" / "funda" / agente::NOME_PASTA_DADOS},
        {"ausente", std::nullopt, exe / agente::NOME_PASTA_DADOS},
        {"vazia", fs::path(""), exe / agente::NOME_PASTA_DADOS},
        {"debaixo de um arquivo", tmp.caminho / "arquivo" / "sub", exe},
        {"pasta de dados e um arquivo", tmp.caminho / "ocupada", exe},
    };
    for (const auto& caso : casos) {
        SCOPED_TRACE(caso.nome);
        ProgramData pd(caso.programdata);
        EXPECT_EQ(agente::base_dir(), caso.esperado);
        EXPECT_TRUE(fs::is_directory(caso.esperado));
    }
    if (!existia_ao_lado) fs::remove(exe / agente::NOME_PASTA_DADOS);
}

}  // namespace
