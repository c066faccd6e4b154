# Sourced by the benchmark scripts that time Windows programs under Wine. Sets $glv_wine, the
# Wine loader to run them with (Debian's wine wrapper script would be timed too), and defines
# glv_wine_prefix <dir>, which makes a throwaway prefix there and starts one wineserver that
# stays for every run, so that no run pays for starting it. Loopback traffic must not go to a
# proxy: Wine's WinHTTP honours the proxy variables even for 127.0.0.1, so they are unset.
if [ -x /usr/lib/wine/wine64 ]; then
  glv_wine=/usr/lib/wine/wine64
else
  glv_wine=$(command -v wine64 || command -v wine) || { echo "$0: wine is missing" >&2; exit 2; }
fi
unset http_proxy https_proxy all_proxy no_proxy HTTP_PROXY HTTPS_PROXY ALL_PROXY NO_PROXY

glv_wine_prefix() {
  export WINEPREFIX=$1 WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
  mkdir -p "$WINEPREFIX"
  wineserver -p
  wineboot --init >/dev/null 2>&1
}
