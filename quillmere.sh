#!/usr/bin/env bash
# Quillmere's one entry point on Debian 12:
#   ./quillmere.sh run    install what is missing, build the program, start Quillmere
#   ./quillmere.sh test   install what is missing, build, run every test
#   ./quillmere.sh build  build only
# With CI=true, "test" also runs the tests under AddressSanitizer and UndefinedBehaviorSanitizer
# and gives each fuzz target a short run.
set -euo pipefail
cd "$(dirname "$0")"

# What the program needs to build (groff typesets the user's manual quillmere.pdf, with perl's
# zlib module to compress it); the run command adds the trust store that TLS connections to a
# provider are verified against, the font that draws the console's Chinese texts and xdg-utils,
# which opens the manual and the home page; the test command installs these too (its tests use
# the trust store and the font), and the test and build commands GoogleTest.
PROGRAM_PKGS=(cmake make g++ pkg-config libsqlite3-dev libssl-dev libcrypt-dev libwxgtk3.2-dev groff perl)
RUN_PKGS=(ca-certificates fonts-wqy-microhei xdg-utils)
GTEST_PKGS=(googletest libgtest-dev)
# The tests' clients, peers and tools.
TEST_PKGS=(openssl curl swaks libnet-ssleay-perl libio-socket-ssl-perl python3 python3-aiosmtpd
           dovecot-pop3d dovecot-imapd dovecot-lmtpd clang-14 libclang-rt-14-dev clang-format git
           xvfb xauth xdotool x11-utils imagemagick openbox trayer fetchmail isync imapfilter mailutils locales)
# Locales the number-format tests run in.
TEST_LOCALES=(en_US.UTF-8 de_DE.UTF-8 en_IN.UTF-8)
# What the run command builds: the program (with its manual quillmere.pdf), the seed tool and
# the port-mapping library.
PROGRAM_TARGETS=(quillmere quill_seed Upnp)
JOBS=$(nproc)

# Installing packages and generating locales needs root: the commands run as root, or through
# sudo when there is one. Without either, one line says so before anything is changed.
SUDO=()
need_root() { # need_root <what>
    [ "$(id -u)" -eq 0 ] && return 0
    if ! command -v sudo >/dev/null; then
        echo "$0: $1 needs root: run it as root, or install sudo (not found)" >&2
        exit 1
    fi
    SUDO=(sudo)
}

as_root() { "${SUDO[@]}" "$@"; }

installed_packages() {
    dpkg-query -W -f='${db:Status-Abbrev} ${Package}\n' 2>/dev/null | awk '$1 == "ii" { print $2 }' | sort
}

missing_packages() { # missing_packages <package>...: those not installed, one a line
    local p
    for p in "$@"; do
        dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || echo "$p"
    done
}

# apt-get's own output goes to a log file: one line says what runs, and only a failure shows the
# end of the log (and where the rest is).
apt_quiet() { # apt_quiet <what it does> <apt-get arguments>...
    local what=$1 log
    shift
    log=$(mktemp "${TMPDIR:-/tmp}/quillmere-apt.XXXXXX")
    echo "$what"
    if ! as_root env DEBIAN_FRONTEND=noninteractive apt-get -o DPkg::Lock::Timeout=300 "$@" >"$log" 2>&1; then
        tail -n 30 "$log" >&2
        echo "$0: apt-get $1 failed; its whole output is in $log" >&2
        exit 1
    fi
    rm -f "$log"
}

install_missing() {
    local missing=() count
    mapfile -t missing < <(missing_packages "$@")
    [ ${#missing[@]} -eq 0 ] && return 0
    need_root "installing ${missing[*]}"
    echo "== installing what is missing: ${missing[*]}"
    apt_quiet "   reading the package lists (apt-get update)" update
    count=$(as_root apt-get -s install --no-install-recommends "${missing[@]}" 2>/dev/null | grep -c '^Inst' || true)
    apt_quiet "   downloading and installing $count packages with what they need (apt-get install; on a fresh machine some minutes)" \
        install -y --no-install-recommends "${missing[@]}"
}

# The tests start their own Dovecot and other peers: the packages installed for them start no
# system service (a policy-rc.d that refuses every start while they install), and the services
# they bring are disabled afterwards, so that the machine's ports stay free. Packages that were
# there before are left as they were.
POLICY_RC=/usr/sbin/policy-rc.d
restore_policy_rc() {
    as_root rm -f "$POLICY_RC"
    if [ -e "$POLICY_RC.quillmere-saved" ]; then as_root mv "$POLICY_RC.quillmere-saved" "$POLICY_RC"; fi
}

disable_services_of() { # disable_services_of <package>...
    local path unit
    echo "== looking for system services among the $# packages just installed"
    while read -r path; do
        case "$path" in
        /lib/systemd/system/*.service | /lib/systemd/system/*.socket | /usr/lib/systemd/system/*.service | \
            /usr/lib/systemd/system/*.socket)
            unit=${path##*/}
            command -v systemctl >/dev/null || continue
            [[ "$unit" == *@.* ]] && continue
            if [ "$(systemctl is-enabled "$unit" 2>/dev/null)" = enabled ]; then
                echo "Disabling the system service $unit (installed for the tests)"
                as_root systemctl disable --quiet "$unit"
            fi
            if [ -d /run/systemd/system ] && systemctl is-active --quiet "$unit"; then
                as_root systemctl stop "$unit"
            fi
            ;;
        /etc/init.d/*)
            as_root update-rc.d "${path##*/}" disable >/dev/null 2>&1 || true
            ;;
        esac
    done < <(dpkg-query -L "$@" 2>/dev/null | sort -r -u)  # the units before /etc/init.d
}

install_test_peers() { # install_test_peers <package>...
    local before new
    [ -n "$(missing_packages "$@")" ] || return 0
    need_root "installing the tests' packages"
    before=$(installed_packages)
    if [ -e "$POLICY_RC" ] && [ ! -e "$POLICY_RC.quillmere-saved" ]; then
        as_root mv "$POLICY_RC" "$POLICY_RC.quillmere-saved"
    fi
    trap restore_policy_rc EXIT
    trap 'restore_policy_rc; exit 130' INT TERM
    printf '#!/bin/sh\n# quillmere.sh test: no service starts while the tests peers install\nexit 101\n' |
        as_root tee "$POLICY_RC" >/dev/null
    as_root chmod 755 "$POLICY_RC"
    install_missing "$@"
    restore_policy_rc
    trap - EXIT INT TERM
    mapfile -t new < <(comm -13 <(echo "$before") <(installed_packages))
    [ ${#new[@]} -eq 0 ] || disable_services_of "${new[@]}"
}

generate_locales() { # generate_locales <name.UTF-8>...: only those locale -a does not list yet
    local have missing=() l
    have=$(locale -a 2>/dev/null | tr '[:upper:]' '[:lower:]')
    for l in "$@"; do
        grep -qx "$(echo "${l%%.*}.utf8" | tr '[:upper:]' '[:lower:]')" <<<"$have" || missing+=("$l")
    done
    [ ${#missing[@]} -eq 0 ] && return 0
    need_root "generating the locales ${missing[*]}"
    echo "Generating locales: ${missing[*]}"
    for l in "${missing[@]}"; do
        grep -qx "$l UTF-8" /etc/locale.gen 2>/dev/null || echo "$l UTF-8" | as_root tee -a /etc/locale.gen >/dev/null
    done
    as_root locale-gen >/dev/null
}

# Configures quietly but for what it leaves out (the tests, the manual), then builds with make's
# progress lines.
build() { # build <folder> [cmake options...]
    local dir=$1; shift
    echo "== configuring $dir/ (CMake; some seconds, about 20 in a new folder)"
    cmake -S . -B "$dir" "$@" | { grep -E '^-- .*(left out|not built)' || true; }
    echo "== building in $dir/ with $JOBS jobs"
    cmake --build "$dir" -j "$JOBS" "${BUILD_TARGET[@]}"
}

# The tracked C++ sources as .clang-format says: a file that differs fails the test run.
check_format() {
    local listed files=()
    if ! listed=$(git -c safe.directory="$PWD" ls-files -- '*.cpp' '*.h'); then
        echo "format: not a git checkout, so the tracked sources are not known" >&2
        return 1
    fi
    mapfile -t files <<<"$listed"
    echo "== format of ${#files[@]} C++ sources (clang-format)"
    clang-format --dry-run --Werror "${files[@]}"
}

run_ctest() {
    echo "== running the tests of $1/ (ctest, $JOBS at a time)"
    ctest --test-dir "$1" -j "$JOBS" --output-on-failure --timeout 600
}

# Every fuzz target gets an equal share of FUZZ_SECONDS (default 40, so the whole smoke run stays
# within about a minute however many targets there are); a crash, a leak or a hang fails CI and
# leaves its input under build-fuzz/artifacts/.
run_fuzzers() {
    local f name seeds work status=0 targets=() share
    for f in build-fuzz/fuzz/*; do [ -x "$f" ] && targets+=("$f"); done
    [ ${#targets[@]} -eq 0 ] && return 0
    share=$(( ${FUZZ_SECONDS:-40} / ${#targets[@]} ))
    [ "$share" -lt 1 ] && share=1
    mkdir -p build-fuzz/artifacts
    for f in "${targets[@]}"; do
        name=$(basename "$f")
        work=$(mktemp -d)
        seeds=()
        for s in tests/*/fuzz_seeds/"$name"; do [ -d "$s" ] && seeds+=("$s"); done
        echo "fuzz: $name (${share} s)"
        if ! timeout $((share + 30)) "$f" -max_total_time="$share" -timeout=10 -rss_limit_mb=2048 \
                -print_final_stats=0 -artifact_prefix="build-fuzz/artifacts/$name-" \
                "$work" "${seeds[@]}" >"$work.log" 2>&1; then
            tail -n 60 "$work.log"
            status=1
        fi
        rm -rf "$work" "$work.log"
    done
    return $status
}

BUILD_TARGET=()
case "${1:-}" in
run)
    install_missing "${PROGRAM_PKGS[@]}" "${RUN_PKGS[@]}"
    # The program alone: no test is built (without GoogleTest none is configured either, and a
    # folder that the test command configured keeps its tests for it).
    BUILD_TARGET=(--target "${PROGRAM_TARGETS[@]}")
    build build
    shift
    echo "== starting build/quillmere"
    exec build/quillmere "$@"
    ;;
build)
    install_missing "${PROGRAM_PKGS[@]}" "${GTEST_PKGS[@]}"
    build build -DQUILL_BUILD_TESTS=ON
    ;;
test)
    install_missing "${PROGRAM_PKGS[@]}" "${RUN_PKGS[@]}" "${GTEST_PKGS[@]}"
    install_test_peers "${TEST_PKGS[@]}"
    generate_locales "${TEST_LOCALES[@]}"
    status=0
    check_format || status=1
    # The test builds turn warnings into errors; a plain build only shows them.
    build build -DQUILL_WERROR=ON -DQUILL_BUILD_TESTS=ON
    run_ctest build || status=1
    if [ "${CI:-}" = "true" ]; then
        echo "== tests under AddressSanitizer and UndefinedBehaviorSanitizer"
        build build-asan -DQUILL_WERROR=ON -DQUILL_BUILD_TESTS=ON -DQUILL_SANITIZE=ON -DCMAKE_BUILD_TYPE=Debug
        ASAN_OPTIONS=detect_leaks=1:strict_string_checks=1 UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1 \
            run_ctest build-asan || status=1
        echo "== fuzz smoke runs"
        BUILD_TARGET=(--target fuzz_all)
        build build-fuzz -DQUILL_WERROR=ON -DQUILL_BUILD_TESTS=ON -DQUILL_FUZZ=ON -DCMAKE_C_COMPILER=clang-14 \
            -DCMAKE_CXX_COMPILER=clang++-14
        run_fuzzers || status=1
    fi
    exit $status
    ;;
*)
    echo "usage: $0 run|test|build" >&2
    exit 2
    ;;
esac
