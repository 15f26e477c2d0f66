#!/usr/bin/python3
"""A Kerberos realm of its own on loopback for the tests, with Debian's MIT
krb5 (krb5-kdc, krb5-admin-server, krb5-user; run with /usr/bin/python3):

    /usr/bin/python3 tools/kdc_teste.py --controle DIR --usuario maria --senha SENHA

The realm TESTE.LOCAL, its database, configuration and log in DIR, its KDC
(krb5kdc) on 127.0.0.1 at a port it picks, no DNS asked. Principals: the user
and HTTP/localhost, the service of a proxy at "localhost", whose key is in
DIR/http.keytab. A ticket of the user is in DIR/cc. Whoever uses the realm
takes KRB5_CONFIG=DIR/krb5.conf and KRB5CCNAME=FILE:DIR/cc. When ready it
writes the KDC's port to DIR/porta and prints "porta N"; SIGTERM ends it and
the KDC.
"""

import argparse
import os
import signal
import socket
import subprocess
import sys
import time

REINO = "TESTE.LOCAL"
SERVICO = "HTTP/localhost"


def porta_livre():
    with socket.socket() as s:
        s.bind(("127.0.0.1", 0))
        return s.getsockname()[1]


def escrever(caminho, texto):
    with open(caminho, "w") as f:
        f.write(texto)


def main():
    p = argparse.ArgumentParser()
    p.add_argument("--controle", required=True)
    p.add_argument("--usuario", required=True)
    p.add_argument("--senha", required=True)
    o = p.parse_args()
    pasta = os.path.abspath(o.controle)
    porta = porta_livre()
    escrever(os.path.join(pasta, "krb5.conf"), """[libdefaults]
  default_realm = %(reino)s
  dns_lookup_kdc = false
  dns_lookup_realm = false
  rdns = false
  dns_canonicalize_hostname = false
  udp_preference_limit = 1
[realms]
  %(reino)s = {
    kdc = 127.0.0.1:%(porta)d
  }
[domain_realm]
  localhost = %(reino)s
""" % {"reino": REINO, "porta": porta})
    escrever(os.path.join(pasta, "kdc.conf"), """[kdcdefaults]
  kdc_ports = %(porta)d
  kdc_tcp_ports = %(porta)d
[realms]
  %(reino)s = {
    database_name = %(pasta)s/principal
    key_stash_file = %(pasta)s/stash
    acl_file = %(pasta)s/kadm5.acl
    kdc_ports = %(porta)d
    kdc_tcp_ports = %(porta)d
  }
[logging]
  kdc = FILE:%(pasta)s/kdc.log
""" % {"reino": REINO, "porta": porta, "pasta": pasta})
    # The configuration is read by whoever uses the realm, squid's helper
    # under Debian's proxy account among them: the folder may be passed and
    # the file read; the database and the keys stay the owner's.
    os.chmod(pasta, os.stat(pasta).st_mode | 0o001)
    os.chmod(os.path.join(pasta, "krb5.conf"), 0o644)
    env = dict(os.environ, KRB5_CONFIG=os.path.join(pasta, "krb5.conf"),
               KRB5_KDC_PROFILE=os.path.join(pasta, "kdc.conf"), KRB5CCNAME="FILE:" + os.path.join(pasta, "cc"))

    def rodar(*args, entrada=None):
        subprocess.run(args, env=env, input=entrada, text=True, check=True, stdin=None if entrada else subprocess.DEVNULL,
                       stdout=subprocess.DEVNULL, stderr=subprocess.PIPE)

    rodar("/usr/sbin/kdb5_util", "create", "-s", "-r", REINO, "-P", "mestre-do-teste")
    rodar("/usr/sbin/kadmin.local", "-q", "addprinc -pw %s %s" % (o.senha, o.usuario))
    rodar("/usr/sbin/kadmin.local", "-q", "addprinc -randkey %s" % SERVICO)
    rodar("/usr/sbin/kadmin.local", "-q", "ktadd -k %s/http.keytab %s" % (pasta, SERVICO))
    kdc = subprocess.Popen(["/usr/sbin/krb5kdc", "-n"], env=env, stdin=subprocess.DEVNULL,
                           stdout=subprocess.DEVNULL, stderr=subprocess.STDOUT)
    limite = time.monotonic() + 20
    while True:
        try:
            rodar("/usr/bin/kinit", o.usuario, entrada=o.senha + "\n")
            break
        except subprocess.CalledProcessError:
            if kdc.poll() is not None or time.monotonic() > limite:
                kdc.kill()
                raise SystemExit("o KDC não respondeu")
            time.sleep(0.05)

    signal.signal(signal.SIGTERM, lambda *_: kdc.kill())
    destino = os.path.join(pasta, "porta")
    escrever(destino + ".tmp", "%d\n" % porta)
    os.replace(destino + ".tmp", destino)
    print("porta %d" % porta, flush=True)
    kdc.wait()


if __name__ == "__main__":
    main()
