#!/usr/bin/python3
"""Debian's squid on loopback for the tests, asking who is calling with its own
helpers (standard library only; run with /usr/bin/python3):

    /usr/bin/python3 tools/squid_teste.py --controle DIR --esquemas ntlm,basic \\
        --usuario maria --senha SENHA [--senha-basic OUTRA]

One squid of its own (its configuration, pid, logs and password files in
DIR/squid, no cache) listening on 127.0.0.1 at a port it picks, asking for
the schemes given, strongest first in its 407:
    basic    basic_ncsa_auth (the password as an Apache MD5 hash)
    digest   digest_file_auth (the password as its HA1, realm "teste")
    ntlm     ntlm_fake_auth: any password passes, only the user is checked
Only the user --usuario gets through (for NTLM any name that begins with it:
the fake helper may add a stray character to the name it reports); any
other, or no credentials, gets 407 again. --senha-basic gives Basic another
password, so that a case passes only when a stronger scheme was used. Tunnels
only to loopback. DIR/squid/access.log holds squid's access lines, the user
in the eighth field. When ready it writes its port to DIR/porta and prints
"porta N"; SIGTERM ends it and squid.
"""

import argparse
import ctypes
import hashlib
import os
import pwd
import shutil
import signal
import socket
import subprocess
import sys
import time

AJUDANTES = "/usr/lib/squid"
REINO = "teste"


def porta_livre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def hash_apache(senha):
    return subprocess.run(["/usr/bin/openssl", "passwd", "-apr1", "-stdin"], input=senha.encode("utf-8"),
                          capture_output=True, check=True).stdout.decode().strip()


def configuracao(pasta, porta, esquemas, usuario, servico):
    linhas = [
        "http_port 127.0.0.1:%d" % porta,
        "pid_filename %s/squid.pid" % pasta,
        "access_log stdio:%s/access.log squid" % pasta,
        "cache_log %s/cache.log" % pasta,
        "cache_store_log none",
        "cache deny all",
        "coredump_dir %s" % pasta,
        "pinger_enable off",
        "netdb_filename none",
        "visible_hostname squid-teste",
        "shutdown_lifetime 0 seconds",
    ]
    for esquema in esquemas:
        if esquema == "negotiate":
            linhas += ["auth_param negotiate program %s/negotiate_kerberos_auth -s %s -k %s/http.keytab"
                       % (AJUDANTES, servico, pasta)]
        elif esquema == "ntlm":
            linhas += ["auth_param ntlm program %s/ntlm_fake_auth -S" % AJUDANTES]
        elif esquema == "digest":
            linhas += ["auth_param digest program %s/digest_file_auth -c %s/digest" % (AJUDANTES, pasta),
                       "auth_param digest realm %s" % REINO]
        elif esquema == "basic":
            linhas += ["auth_param basic program %s/basic_ncsa_auth %s/basic" % (AJUDANTES, pasta),
                       "auth_param basic realm %s" % REINO]
        else:
            raise SystemExit("esquema desconhecido: %s" % esquema)
        linhas.append("auth_param %s children 2" % esquema)
    linhas += [
        "acl destino_local dst 127.0.0.0/8",
        "acl usuarios proxy_auth_regex ^%s" % usuario,
        "http_access deny !destino_local",
        # Ending a deny line with the credentials' check makes squid ask
        # again (407) rather than refuse (403).
        "http_access deny !usuarios",
        "http_access allow usuarios",
        "http_access deny all",
    ]
    return "\n".join(linhas) + "\n"


def morrer_com_o_pai():
    libc = ctypes.CDLL(None, use_errno=True)
    libc.prctl(1, signal.SIGTERM)  # PR_SET_PDEATHSIG


def pronto(porta, squid):
    limite = time.monotonic() + 20
    while time.monotonic() < limite:
        if squid.poll() is not None:
            return False
        try:
            socket.create_connection(("127.0.0.1", porta), timeout=1).close()
            return True
        except OSError:
            time.sleep(0.05)
    return False


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--controle", required=True)
    p.add_argument("--esquemas", required=True)
    p.add_argument("--usuario", required=True)
    p.add_argument("--senha", required=True)
    p.add_argument("--senha-basic")
    p.add_argument("--keytab", help="negotiate: the keytab of the service principal")
    p.add_argument("--servico", help="negotiate: the service principal (HTTP/localhost@REINO)")
    o = p.parse_args()
    esquemas = o.esquemas.split(",")

    pasta = os.path.join(os.path.abspath(o.controle), "squid")
    os.makedirs(pasta)
    with open(os.path.join(pasta, "basic"), "w") as f:
        f.write("%s:%s\n" % (o.usuario, hash_apache(o.senha_basic or o.senha)))
    with open(os.path.join(pasta, "digest"), "w") as f:
        ha1 = hashlib.md5(("%s:%s:%s" % (o.usuario, REINO, o.senha)).encode("utf-8")).hexdigest()
        f.write("%s:%s:%s\n" % (o.usuario, REINO, ha1))
    if o.keytab:
        shutil.copyfile(o.keytab, os.path.join(pasta, "http.keytab"))
    if os.geteuid() == 0:
        # As root, squid and its helpers run as Debian's proxy account.
        conta = pwd.getpwnam("proxy")
        for nome in ["", "basic", "digest"] + (["http.keytab"] if o.keytab else []):
            os.chown(os.path.join(pasta, nome), conta.pw_uid, conta.pw_gid)
        # The test's folder may be root's alone: the proxy account passes.
        controle = os.path.abspath(o.controle)
        os.chmod(controle, os.stat(controle).st_mode | 0o001)

    for _ in range(3):
        porta = porta_livre()
        conf = os.path.join(pasta, "squid.conf")
        with open(conf, "w") as f:
            f.write(configuracao(pasta, porta, esquemas, o.usuario, o.servico))
        with open(os.path.join(pasta, "squid.out"), "ab") as saida:
            squid = subprocess.Popen(["/usr/sbin/squid", "-N", "-f", conf], stdin=subprocess.DEVNULL,
                                     stdout=saida, stderr=subprocess.STDOUT, preexec_fn=morrer_com_o_pai)
        if pronto(porta, squid):
            break
        squid.kill()
        squid.wait()
    else:
        sys.stderr.write(open(os.path.join(pasta, "squid.out")).read())
        raise SystemExit("squid não iniciou")

    # Killed outright: its orderly shutdown takes seconds, and its folder is
    # thrown away; its helpers end when their input closes.
    signal.signal(signal.SIGTERM, lambda *_: squid.kill())
    destino = os.path.join(o.controle, "porta")
    with open(destino + ".tmp", "w") as f:
        f.write("%d\n" % porta)
    os.replace(destino + ".tmp", destino)
    print("porta %d" % porta, flush=True)
    squid.wait()


if __name__ == "__main__":
    main()
