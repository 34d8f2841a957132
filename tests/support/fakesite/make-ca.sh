#!/usr/bin/env bash
# Makes the throwaway certificates of the fake maker's site in OUTDIR:
#   ca.pem                the CA that test and demo builds trust (their baked-in CA file)
#   ca.spki               the SHA-256 of that CA's public key, Base64: what those builds
#                         hand their window's browser to trust the site by
#   site.pem, site.key    the site's certificate, signed by that CA
#   other-ca.pem          a second CA nobody trusts
#   otherca.pem/.key      a certificate with the site's names, signed by the second CA
#   wrongname.pem/.key    signed by the trusted CA, but for a name the site is not reached by
#   expired.pem/.key      signed by the trusted CA, with the site's names, long expired
# Certificates that are still good for a day are kept, so a running demo keeps working;
# --force makes everything anew.
# WinHTTP under Wine matches only DNS names, hence DNS:127.0.0.1 beside IP:127.0.0.1.
set -euo pipefail

force=0
if [ "${1:-}" = "--force" ]; then force=1; shift; fi
out=${1:?usage: make-ca.sh [--force] OUTDIR}
mkdir -p "$out"
cd "$out"

# Beside the CA whenever it is there (kept or new).
write_spki() {
  openssl x509 -in ca.pem -noout -pubkey | openssl pkey -pubin -outform der |
    openssl dgst -sha256 -binary | base64 >"ca.spki.$$"
  mv -f "ca.spki.$$" ca.spki
}

files=(ca.pem ca.key site.pem site.key other-ca.pem otherca.pem otherca.key wrongname.pem wrongname.key expired.pem expired.key)
if [ "$force" = 0 ]; then
  ok=1
  for f in "${files[@]}"; do [ -s "$f" ] || ok=0; done
  if [ "$ok" = 1 ] && openssl x509 -in site.pem -noout -checkend 86400 >/dev/null 2>&1 \
     && openssl verify -CAfile ca.pem site.pem >/dev/null 2>&1; then
    write_spki
    exit 0
  fi
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/fakesite-ca.XXXXXX")
trap 'rm -rf "$work"' EXIT

site_names="DNS:localhost,DNS:127.0.0.1,IP:127.0.0.1"

make_ca() {  # name subject
  openssl req -x509 -new -newkey rsa:2048 -nodes -sha256 -days 3650 \
    -subj "/CN=$2" -keyout "$work/$1.key" -out "$work/$1.pem" \
    -addext "basicConstraints=critical,CA:TRUE" \
    -addext "keyUsage=critical,keyCertSign,cRLSign" \
    -addext "subjectKeyIdentifier=hash" 2>/dev/null
}

leaf_ext() {  # names
  cat <<EXT
basicConstraints=critical,CA:FALSE
keyUsage=critical,digitalSignature,keyEncipherment
extendedKeyUsage=serverAuth
subjectAltName=$1
subjectKeyIdentifier=hash
authorityKeyIdentifier=keyid
EXT
}

make_leaf() {  # name ca cn names
  openssl req -new -newkey rsa:2048 -nodes -sha256 -subj "/CN=$3" \
    -keyout "$work/$1.key" -out "$work/$1.csr" 2>/dev/null
  leaf_ext "$4" >"$work/$1.ext"
  openssl x509 -req -sha256 -days 825 -in "$work/$1.csr" -CA "$work/$2.pem" -CAkey "$work/$2.key" \
    -set_serial "0x$(openssl rand -hex 16)" -extfile "$work/$1.ext" -out "$work/$1.pem" 2>/dev/null
}

make_ca ca "Quorvi test site CA"
make_ca other-ca "Untrusted test CA"
make_leaf site ca localhost "$site_names"
make_leaf otherca other-ca localhost "$site_names"
make_leaf wrongname ca wrong.invalid "DNS:wrong.invalid"

# An expired certificate needs explicit dates, which only "openssl ca" takes.
mkdir -p "$work/db"
: >"$work/db/index.txt"
openssl rand -hex 16 >"$work/db/serial"
cat >"$work/ca.cnf" <<CNF
[ca]
default_ca = test
[test]
database = $work/db/index.txt
new_certs_dir = $work/db
serial = $work/db/serial
default_md = sha256
policy = any
unique_subject = no
[any]
commonName = supplied
CNF
openssl req -new -newkey rsa:2048 -nodes -sha256 -subj "/CN=localhost" \
  -keyout "$work/expired.key" -out "$work/expired.csr" 2>/dev/null
leaf_ext "$site_names" >"$work/expired.ext"
openssl ca -batch -notext -config "$work/ca.cnf" -cert "$work/ca.pem" -keyfile "$work/ca.key" \
  -startdate 20200101000000Z -enddate 20200201000000Z -extfile "$work/expired.ext" \
  -in "$work/expired.csr" -out "$work/expired.pem" 2>/dev/null

for f in "${files[@]}"; do
  cp "$work/$f" "$f.new"
  mv -f "$f.new" "$f"
done
write_spki
