# The token server and a roaming passport: fmtokensrv serves a domain over
# TLS; one computer (a data root of its own) stores a made-up user's passport
# there, another finds the server through the locator's configuration and
# loads it after the same password. Then the pages of the token-server
# wizards are rendered.
echo
echo "== 9. Token server: a passport that roams between two computers (fmtokensrv, fmroam)"
TS="$FENMARK_ROOT/tokenserver-host"
mkdir -p "$TS/proto"
# The TLS plug-in reads the server's certificate and key beside itself.
cp "$BIN/tlsproto.so" "$TS/proto/"
( cd "$TS/proto" && openssl req -x509 -newkey rsa:2048 -nodes -keyout key.pem -out cert.pem -days 1 \
    -subj /CN=fenmark-tokensrv >/dev/null 2>&1 &&
  openssl x509 -in cert.pem -outform DER -out SrvCert.der &&
  openssl rsa -in key.pem -outform DER -out SrvPriv.der >/dev/null 2>&1 && rm -f key.pem cert.pem ) ||
  { echo "demo: openssl could not make the token server's key" >&2; exit 1; }
# The domain's accounts (the NTLM user file) and the account the server works as.
# Both hold passwords: readable by their owner alone, or the server refuses them.
(umask 077; printf 'DEMODOM:carol:Roam-1234\nDEMODOM:tokensrv:Srv-pass\n' >"$TS/users")
(umask 077; printf 'Ldap {\r\n\tUser = "DEMODOM\\tokensrv";\r\n\tPassword = "Srv-pass";\r\n}\r\n' >"$TS/tokensrv.cfg")
echo "   domain DEMODOM: users carol and tokensrv (the server's own account, in tokensrv.cfg)"

# A port somebody else took meanwhile makes the server exit; then another is tried.
TS_PID=
for _ in 1 2 3 4 5; do
  TS_PORT=$(shuf -i 20000-60000 -n 1)
  rm -f "$TS/ready"
  FENMARK_ROOT="$TS/root" NTLM_USER_FILE="$TS/users" "$BIN/fmtokensrv" --config "$TS/tokensrv.cfg" \
    --address 127.0.0.1 --port "$TS_PORT" --protocol "$TS/proto/tlsproto.so" --ready "$TS/ready" \
    </dev/null 2>"$TS/server.err" &
  TS_PID=$!
  # Until it says it listens, or exits (30 s at most).
  for _ in $(seq 600); do
    [ -s "$TS/ready" ] || ! kill -0 "$TS_PID" 2>/dev/null && break
    sleep 0.05
  done
  [ -s "$TS/ready" ] && break
  kill -TERM "$TS_PID" 2>/dev/null || true
  wait "$TS_PID" || true
  TS_PID=
done
[ -n "$TS_PID" ] || { cat "$TS/server.err" >&2; echo "demo: fmtokensrv did not start" >&2; exit 1; }
# Its "listening" line on stderr may come just after the ready file.
echo "   fmtokensrv (pid $TS_PID) is ready on ssl://127.0.0.1:$TS_PORT, its own data root \$FENMARK_ROOT/tokenserver-host/root"
# A step that fails must not leave the server running.
trap 'kill -TERM "$TS_PID" 2>/dev/null; rm -rf "$FENMARK_ROOT"' EXIT

# Each computer's locator finds the domain's server in its own configuration.
machine() {
  local root="$TS/$1"
  mkdir -p "$root"
  FENMARK_ROOT="$root" "$BIN/reg" add 'HKLM\SOFTWARE\Orvane' /v Port /t REG_DWORD /d "$TS_PORT" /f >/dev/null
  FENMARK_ROOT="$root" "$BIN/fmconfig" set /Servers/TokenServers/DEMODOM --string Servers=127.0.0.1 >/dev/null
}
machine pc-office
machine pc-home
echo "-- both computers: /Servers/TokenServers/DEMODOM has Servers=127.0.0.1, the port $TS_PORT"
roam() { # computer, then fmroam's arguments; the password comes on standard input
  local root="$TS/$1"
  shift
  FENMARK_ROOT="$root" "$BIN/fmroam" "$@" --domain DEMODOM --user carol
}
echo "-- pc-office stores carol's passport:"
echo Roam-1234 | roam pc-office store --name "Carol C. (made up)" | sed 's/^/   /'
echo "-- pc-home loads it, after the same password:"
echo Roam-1234 | roam pc-home load | sed 's/^/   /'
deliberate "pc-home gives a wrong password; the server refuses it"
echo wrong-pass | roam pc-home load 2>&1 | sed 's/^/   /' || true
echo "-- SIGTERM"
kill -TERM "$TS_PID"
wait "$TS_PID" && echo "   fmtokensrv stopped with exit code 0" || { echo "demo: fmtokensrv exit code $?" >&2; exit 1; }
trap 'rm -rf "$FENMARK_ROOT"' EXIT
ran "token server: carol's passport stored from one computer and loaded on another through the locator"

echo "-- the token-server wizards (their tests drive them and render each page)"
mkdir -p "$OUT/tokenserver"
HC_SHOTS="$OUT/tokenserver" FENMARK_ROOT="$TS/wizards" "$TBIN/hostclient_wizards_test" \
  --gtest_filter='WizardTest.AddRefuses*' >"$TS/wizards.log" 2>&1 ||
  { cat "$TS/wizards.log" >&2; echo "demo: the servers wizard failed" >&2; exit 1; }
HC_SHOTS="$OUT/tokenserver" FENMARK_ROOT="$TS/wizards" "$TBIN/hostclient_wizservers_test" \
  --gtest_filter='WizServersTest.TheServerAccount*' >"$TS/wizservers.log" 2>&1 ||
  { cat "$TS/wizservers.log" >&2; echo "demo: the server account wizard failed" >&2; exit 1; }
ls "$OUT/tokenserver" | sed "s|^|   $OUT/tokenserver/|"
ran "token server: the pages of the domain servers wizard and the server account wizard rendered"
