# shellcheck shell=bash
#
# wine32.sh - a Wine that can run 32-bit Windows programs on an x86_64 host.
#
# Some hosts run a kernel built without 32-bit x86 support. A Debian 13 root file system carries
# Wine 10 (64-bit and 32-bit parts) and a static qemu-i386. Where the kernel cannot run i386 ELF
# programs itself, a binfmt_misc entry hands them to that qemu-i386; 64-bit Wine helpers
# (wineserver, the 64-bit loader) always run natively. Source this file from a bash script; it
# only defines functions and a few variables, and is safe under `set -euo pipefail`.
#
#   wine32_ensure_root            build the root file system if needed
#   wine32_ensure_binfmt          register the i386 handler if the kernel needs it
#   wine32_setup                  both of the above
#   wine32_exec CMD [ARGS...]     run CMD inside the root
#   wine_prefix wine10|wine8 DIR  the prefix of the tests, the demo and the bench
#   wine32_remove_binfmt          undo wine32_ensure_binfmt
#
# Settings (environment):
#   LORNAVESK_WINE32_ROOT   root file system (default /var/lib/lornavesk/trixie-root)
#   LORNAVESK_WINE32_BINFMT auto (default): register the i386 handler only if the kernel cannot
#                           run i386 programs; always: register it anyway
#   WINE32_PASS_ENV         space-separated names of extra variables that wine32_exec passes in
#
# Everything here needs root privileges on the host.

if [[ -n "${_WINE32_SH_LOADED:-}" ]]; then
    return 0
fi
_WINE32_SH_LOADED=1

_WINE32_LIBDIR="$(cd -- "$(dirname -- "${BASH_SOURCE[0]}")" && pwd -P)"
# shellcheck source=apt_sources.sh
source "$_WINE32_LIBDIR/apt_sources.sh"
# shellcheck source=stage.sh
source "$_WINE32_LIBDIR/stage.sh"

# Our binfmt_misc entries are named lornavesk-i386-ID, one per root (ID is taken from the root's
# path), so that roots on one kernel (the machine's, a fresh-machine check's) never remove each
# other's. The standard i386 ELF magic/mask (ELF32, little endian, ET_EXEC or ET_DYN, EM_386).
_WINE32_BINFMT_PREFIX=lornavesk-i386
_WINE32_BINFMT_DIR=/proc/sys/fs/binfmt_misc
_WINE32_I386_MAGIC='\x7fELF\x01\x01\x01\x00\x00\x00\x00\x00\x00\x00\x00\x00\x02\x00\x03\x00'
_WINE32_I386_MASK='\xff\xff\xff\xff\xff\xfe\xfe\x00\xff\xff\xff\xff\xff\xff\xff\xff\xfe\xff\xff\xff'

# Files kept inside the root to remember its state.
_WINE32_READY_STAMP=.lornavesk-root-ready
_WINE32_BINFMT_LOCK=.lornavesk-binfmt.lock
_WINE32_PREFIX_STAMP=.lornavesk-prefix-ready

_wine32_err() {
    printf 'wine32: %s\n' "$*" >&2
}

_wine32_root() {
    printf '%s\n' "${LORNAVESK_WINE32_ROOT:-/var/lib/lornavesk/trixie-root}"
}

# The directory shared with the root: the top of the project that this library belongs to.
_wine32_share() {
    (cd -- "$_WINE32_LIBDIR/../.." && pwd -P)
}

# Is path $1 equal to, or below, directory $2?
_wine32_under() {
    [[ "$1" == "$2" || "$1" == "${2%/}/"* ]]
}

# Fail unless nothing is mounted at or below directory $1.
_wine32_no_mounts_below() {
    local dir="$1" target
    while IFS= read -r target; do
        if _wine32_under "$target" "$dir"; then
            _wine32_err "$target is still mounted; refusing to touch $dir"
            return 1
        fi
    done < <(findmnt -rn -o TARGET)
}

# The root is complete once its stamp is there: the build writes it last, after checking the
# root from inside (its programs are links that only resolve there), and only then moves the
# root into place.
_wine32_root_ready() {
    [[ -f "$1/$_WINE32_READY_STAMP" ]]
}

# Build the root file system (once).  Quick when it is already complete.
wine32_ensure_root() {
    local root parent lock log
    root="$(_wine32_root)"
    _wine32_root_ready "$root" && return 0

    parent="$(dirname -- "$root")"
    mkdir -p -- "$parent" || return 1
    lock="$parent/.$(basename -- "$root").lock"
    log="$parent/.$(basename -- "$root").log"

    # Every step is checked by hand: callers may run us where `set -e` is off.
    (
        exec 9>"$lock" || exit 1
        flock 9 || exit 1
        # Another process may have finished the job while we waited.
        _wine32_root_ready "$root" && exit 0
        stage_begin "building the Debian 13 root with Wine 10 in $root (once)"

        if ! command -v mmdebstrap >/dev/null 2>&1 &&
            ! { apt-get update -qq && DEBIAN_FRONTEND=noninteractive apt-get install -y -qq mmdebstrap; } >"$log" 2>&1; then
            _wine32_err "installing mmdebstrap failed; see $log"
            exit 1
        fi
        uri="$(apt_sources_archive_uri)" || exit 1

        # Whatever an earlier, interrupted build left is thrown away: the new root is built
        # beside the final place and moved there once complete. The old root's binfmt entry goes
        # first, while its lock file is still there to tell whether anyone uses it.
        wine32_remove_binfmt || exit 1
        new="$root.new"
        for old in "$new" "$root"; do
            if [[ -e "$old" ]]; then
                _wine32_no_mounts_below "$old" || exit 1
                rm -rf --one-file-system -- "$old" || exit 1
            fi
        done

        rc=0
        # shellcheck disable=SC2016 # "$1" is expanded by mmdebstrap's hook shell
        mmdebstrap \
            --variant=minbase \
            --architectures=amd64,i386 \
            --customize-hook='chroot "$1" env DEBIAN_FRONTEND=noninteractive apt-get install -y --no-install-recommends wine wine64 wine32:i386 qemu-user' \
            --customize-hook='chroot "$1" apt-get clean' \
            trixie "$new" "deb $uri trixie main" >"$log" 2>&1 || rc=$?
        if [[ $rc -ne 0 ]] || ! chroot "$new" /bin/sh -c 'test -x /usr/bin/wine && test -x /usr/bin/qemu-i386' 2>>"$log"; then
            _wine32_err "building $root failed (mmdebstrap exit $rc); see $log"
            exit 1
        fi
        touch -- "$new/$_WINE32_READY_STAMP" || exit 1
        mv -T -- "$new" "$root" || exit 1
        rm -f -- "$log"
        stage_end
    )
}

# Path (on the host) of the root's qemu-i386, which must be statically linked (it has no program
# interpreter) to run from binfmt_misc inside the root and out.
_wine32_qemu_i386() {
    local qemu
    qemu="$(_wine32_root)/usr/bin/qemu-i386"
    if [[ -x "$qemu" ]] && ! LC_ALL=C readelf -lW "$qemu" 2>&1 | grep -q 'program interpreter'; then
        printf '%s\n' "$qemu"
        return 0
    fi
    _wine32_err "no statically linked qemu-i386 in $(_wine32_root)"
    return 1
}

_wine32_mount_binfmt() {
    [[ -e "$_WINE32_BINFMT_DIR/register" ]] || mount -t binfmt_misc binfmt_misc "$_WINE32_BINFMT_DIR" ||
        { _wine32_err "cannot mount binfmt_misc at $_WINE32_BINFMT_DIR"; return 1; }
}

# The name of this root's entry.
_wine32_binfmt_name() {
    local id
    id="$(printf '%s' "$(_wine32_root)" | cksum | cut -d' ' -f1)"
    printf '%s-%s\n' "$_WINE32_BINFMT_PREFIX" "$id"
}

# Is binfmt_misc entry $1 enabled, and does it run i386 ELF files?
_wine32_i386_entry() {
    local entry="$1" magic
    [[ -f "$entry" ]] || return 1
    grep -qx 'enabled' "$entry" 2>/dev/null || return 1
    grep -qx 'offset 0' "$entry" 2>/dev/null || return 1
    magic="$(sed -n 's/^magic //p' "$entry" 2>/dev/null)"
    # ELF32 little endian, e_machine (bytes 18-19) == EM_386.
    [[ "$magic" == 7f454c460101* && "${magic:36:4}" == 0300 ]]
}

# Do i386 programs run through an emulator (QEMU) rather than on the kernel itself? The kernel
# hands them to an enabled binfmt_misc entry that matches them before its own loader sees them,
# whoever registered it: ours, or another package's (qemu-user-static, binfmt-support). With
# "foreign": is there such an entry other than ours that opens its interpreter at registration
# (flag F), so that it also works inside the chroot?
wine32_i386_emulated() {
    local entry
    for entry in "$_WINE32_BINFMT_DIR"/*; do
        case "${entry##*/}" in
            register | status) continue ;;
            "$_WINE32_BINFMT_PREFIX"*) [[ "${1:-}" != foreign ]] || continue ;;
        esac
        _wine32_i386_entry "$entry" || continue
        [[ "${1:-}" != foreign ]] || grep -q '^flags:.*F' "$entry" 2>/dev/null && return 0
    done
    return 1
}
_wine32_foreign_i386_handler() { wine32_i386_emulated foreign; }

# Has another root of ours registered an entry? It did so because its kernel cannot run i386
# programs (or was told to act so), and while it is there a probe cannot tell.
_wine32_other_entry() {
    local entry own="$1"
    for entry in "$_WINE32_BINFMT_DIR/$_WINE32_BINFMT_PREFIX"*; do
        [[ -e "$entry" && "${entry##*/}" != "$own" ]] && return 0
    done
    return 1
}

# Can i386 ELF programs already run inside the root, either natively (a
# kernel built with IA32 emulation) or through some existing handler?  The
# root's 32-bit dynamic loader is a static-pie i386 program, a fine probe.
_wine32_i386_runs() {
    local root="$1"
    [[ -x "$root/usr/lib/i386-linux-gnu/ld-linux.so.2" ]] || return 1
    chroot "$root" /usr/lib/i386-linux-gnu/ld-linux.so.2 --version >/dev/null 2>&1
}

# Make sure i386 ELF executables run inside the root: if the kernel cannot
# run them itself, hand them to the root's qemu-i386 through binfmt_misc.
# LORNAVESK_WINE32_BINFMT=always registers the handler even when the kernel
# could run them natively (to try the emulated path on such a machine).
#
# Every caller that may need the entry holds a shared lock on the root's lock file for as long
# as its shell lives; wine32_remove_binfmt removes the entry only when no other caller holds one.
wine32_ensure_binfmt() {
    local root qemu mode name lock
    root="$(_wine32_root)"
    mode="${LORNAVESK_WINE32_BINFMT:-auto}"
    if [[ "$mode" != auto && "$mode" != always ]]; then
        _wine32_err "LORNAVESK_WINE32_BINFMT must be 'auto' or 'always', not '$mode'"
        return 2
    fi
    _wine32_mount_binfmt || return 1
    name="$(_wine32_binfmt_name)"
    lock="$root/$_WINE32_BINFMT_LOCK"
    if [[ -z "${_WINE32_BINFMT_FD:-}" ]]; then
        exec {_WINE32_BINFMT_FD}>>"$lock" || return 1
        flock -s "$_WINE32_BINFMT_FD" || return 1
    fi

    [[ -e "$_WINE32_BINFMT_DIR/$name" ]] && return 0
    _wine32_foreign_i386_handler && return 0
    [[ "$mode" == auto ]] && ! _wine32_other_entry "$name" && _wine32_i386_runs "$root" && return 0

    qemu="$(_wine32_qemu_i386)" || return 1
    if [[ "$qemu" == *:* ]]; then
        _wine32_err "qemu path '$qemu' contains ':', which binfmt_misc cannot take"
        return 1
    fi
    # Another caller of this root may register at the same moment: the entry is there either way.
    if ! printf ':%s:M::%s:%s:%s:F' "$name" \
        "$_WINE32_I386_MAGIC" "$_WINE32_I386_MASK" "$qemu" \
        >"$_WINE32_BINFMT_DIR/register" 2>/dev/null && [[ ! -e "$_WINE32_BINFMT_DIR/$name" ]]; then
        _wine32_err "registering the $name binfmt_misc entry failed"
        return 1
    fi
}

# Remove this root's binfmt_misc entry, unless another caller still uses it.
wine32_remove_binfmt() {
    local root entry lock fd
    root="$(_wine32_root)"
    entry="$_WINE32_BINFMT_DIR/$(_wine32_binfmt_name)"
    lock="$root/$_WINE32_BINFMT_LOCK"
    if [[ -n "${_WINE32_BINFMT_FD:-}" ]]; then
        # Unlocking through the descriptor also frees it for any child that inherited it.
        flock -u "$_WINE32_BINFMT_FD" 2>/dev/null || true
        exec {_WINE32_BINFMT_FD}>&-
        _WINE32_BINFMT_FD=
    fi
    [[ -e "$entry" && -d "$root" ]] || return 0
    exec {fd}>>"$lock" || return 1
    if flock -x -n "$fd"; then
        if [[ -e "$entry" ]] && ! echo -1 >"$entry"; then
            _wine32_err "cannot remove the binfmt_misc entry $entry"
            exec {fd}>&-
            return 1
        fi
    fi
    exec {fd}>&-
}

# Both of the above.
wine32_setup() {
    wine32_ensure_root && wine32_ensure_binfmt
}

# Wine's 32-bit loader (the program that every 32-bit Windows program runs in) is a
# position-independent executable. QEMU 10.0 (the root's) places such a main program at 0x400000
# (Debian 12's 7.2 put it at 0x40000000), the base that 32-bit Windows programs are linked at; one
# whose relocations are stripped (NSIS's installers and uninstallers) then cannot be mapped
# (status c0000018). QEMU rounds that address down to the program's largest segment alignment,
# and from 0 it takes its usual area for mappings, at 0x40000000. So under emulation the root's
# commands see, at the loader's path, a copy kept in the root whose loadable segments ask for a
# 16 MB alignment: four header fields changed, its code and data Debian's. Where the kernel runs
# 32-bit programs itself, it places the loader by its own rules, and the root's loader is used as
# Debian ships it.
_WINE32_LOADER=usr/lib/wine/wine
_WINE32_LOADER_COPY=.lornavesk-wine-loader

# An unsigned little-endian number of $3 bytes at offset $2 of file $1.
_wine32_read_number() {
    od -An --endian=little -tu"$3" -j"$2" -N"$3" -- "$1" | tr -d ' '
}

# What the last _wine32_loader_copy gave: the copy's path (empty when there is none), and why
# there is none (the NSIS row names it when it skips).
_WINE32_LOADER_COPY_PATH=
_WINE32_LOADER_COPY_WHY=

# Make the copy of the root's loader aside, and put it in place when it differs byte for byte
# from the one there (a Wine upgrade in the root; dpkg's file times cannot tell). Sets
# _WINE32_LOADER_COPY_PATH; leaves it empty when the loader is not the 32-bit position-independent
# program this is meant for (status 0), or the copy cannot be made (status 1, reason in
# _WINE32_LOADER_COPY_WHY).
_wine32_loader_copy() {
    local root="$1" loader copy tmp header phoff phentsize phnum i entry
    loader="$root/$_WINE32_LOADER"
    copy="$root/$_WINE32_LOADER_COPY"
    _WINE32_LOADER_COPY_PATH=
    _WINE32_LOADER_COPY_WHY=
    # ELF32 little endian, e_type ET_DYN and e_machine EM_386 (bytes 16-19).
    header="$(od -An -tx1 -N20 -- "$loader" 2>/dev/null | tr -d ' \n')"
    if [[ "$header" != 7f454c460101* || "${header:32:8}" != 03000300 ]]; then
        _WINE32_LOADER_COPY_WHY="$loader is not a 32-bit position-independent ELF program"
        return 0
    fi
    _WINE32_LOADER_COPY_WHY="the copy $copy of $loader could not be made"
    phoff="$(_wine32_read_number "$loader" 28 4)" || return 1
    phentsize="$(_wine32_read_number "$loader" 42 2)" || return 1
    phnum="$(_wine32_read_number "$loader" 44 2)" || return 1
    tmp="$copy.$$"
    cp -- "$loader" "$tmp" || { rm -f -- "$tmp"; return 1; }
    for ((i = 0; i < phnum; i++)); do
        entry=$((phoff + i * phentsize))
        # p_type PT_LOAD (1); its p_align (bytes 28-31) becomes 0x01000000.
        [[ "$(_wine32_read_number "$loader" "$entry" 4)" == 1 ]] || continue
        printf '\0\0\0\1' | dd of="$tmp" bs=1 seek=$((entry + 28)) conv=notrunc status=none || {
            rm -f -- "$tmp"
            return 1
        }
    done
    if [[ -f "$copy" ]] && cmp -s -- "$tmp" "$copy"; then
        rm -f -- "$tmp"
    else
        mv -f -- "$tmp" "$copy" || { rm -f -- "$tmp"; return 1; }
    fi
    _WINE32_LOADER_COPY_WHY=
    _WINE32_LOADER_COPY_PATH="$copy"
}

# How the root's 32-bit programs meet Wine's loader, for a row that needs the loader away from
# 0x400000: "native" (the kernel runs them), "copy" (under QEMU, the copy in place), or
# "no copy: <why>" (under QEMU, no copy could be made).
wine32_loader_state() {
    wine32_i386_emulated || { echo native; return 0; }
    _wine32_loader_copy "$(_wine32_root)" || true
    [[ -n "$_WINE32_LOADER_COPY_PATH" ]] && echo copy || echo "no copy: ${_WINE32_LOADER_COPY_WHY:-unknown}"
}

# The mount-and-chroot part of wine32_exec; runs in a private mount
# namespace, so every mount vanishes when the command ends.
# shellcheck disable=SC2016
_WINE32_EXEC_INNER='
set -eu
root=$1 share=$2 cwd=$3 loader=$4 nenv=$5
shift 5
envs=("${@:1:nenv}")
shift "$nenv"
mount -t proc proc "$root/proc"
mount --rbind /dev "$root/dev"
mount --rbind /sys "$root/sys"
mount --bind /tmp "$root/tmp"
mkdir -p "$root$share"
# Recursive, so that a file system mounted inside the shared folder (a small test volume) is
# seen inside too.
mount --rbind "$share" "$root$share"
mkdir -p -m 0700 "$root/run/user/0"
if [[ -n "$loader" ]]; then
    mount --bind "$root/$loader" "$root/usr/lib/wine/wine"
fi
exec chroot "$root" /usr/bin/env -i --chdir="$cwd" "${envs[@]}" "$@"
'

# Run a command inside the root, as root.  Standard input, output, error
# and the exit code are the command's own.
wine32_exec() {
    local root share cwd name loader
    local -a envs
    (($#)) || { _wine32_err "usage: wine32_exec CMD [ARGS...]"; return 2; }
    root="$(_wine32_root)"
    _wine32_root_ready "$root" || { _wine32_err "$root is not ready; call wine32_ensure_root first"; return 1; }
    share="$(_wine32_share)" || return 1

    cwd="$(pwd -P)"
    _wine32_under "$cwd" "$share" || _wine32_under "$cwd" /tmp || cwd=/

    envs=(HOME=/root USER=root LOGNAME=root LANG=C.UTF-8 XDG_RUNTIME_DIR=/run/user/0
        PATH=/usr/local/sbin:/usr/local/bin:/usr/sbin:/usr/bin:/sbin:/bin
        WINEDEBUG=-all 'WINEDLLOVERRIDES=mscoree,mshtml=')
    for name in WINEPREFIX ${WINE32_PASS_ENV:-}; do
        if [[ ! "$name" =~ ^[A-Za-z_][A-Za-z0-9_]*$ ]]; then
            _wine32_err "WINE32_PASS_ENV: '$name' is not a variable name"
            return 2
        fi
        [[ -z "${!name+set}" ]] || envs+=("$name=${!name}")
    done

    # Without the copy only a program with a fixed base at 0x400000 fails to start; every other
    # runs as usual, so the command runs all the same.
    loader=
    if wine32_i386_emulated; then
        _wine32_loader_copy "$root" ||
            _wine32_err "Wine's loader stays as shipped: $_WINE32_LOADER_COPY_WHY"
        loader="${_WINE32_LOADER_COPY_PATH#"$root/"}"
    fi

    unshare --mount --propagation private -- \
        /bin/bash -c "$_WINE32_EXEC_INNER" wine32-exec \
        "$root" "$share" "$cwd" "$loader" "${#envs[@]}" "${envs[@]}" "$@"
}

# The one prefix maker of the tests, the demo and the bench: a 64-bit prefix at DIR for the
# Debian 13 root's Wine 10 (wine10, with syswow64; DIR in the shared folder or under /tmp, where
# the root sees it at the same path) or Debian 12's own Wine 8 (wine8, the classic delete
# disposition), made unless DIR holds one made here, and its server started to stay
# (wineserver -p) without holding the caller's output.
wine_prefix() {
    if [[ $# -ne 2 || ( "$1" != wine10 && "$1" != wine8 ) ]]; then
        _wine32_err "usage: wine_prefix wine10|wine8 DIR"
        return 2
    fi
    local kind="$1" dir="$2" share log rc=0 run=(env WINEDEBUG=-all 'WINEDLLOVERRIDES=mscoree,mshtml=')
    if [[ "$kind" == wine10 ]]; then
        run=(wine32_exec)
        mkdir -p -- "$(dirname -- "$dir")" || return 1
        dir="$(cd -- "$(dirname -- "$dir")" && pwd -P)/$(basename -- "$dir")" || return 1
        share="$(_wine32_share)" || return 1
        if ! _wine32_under "$dir" "$share" && ! _wine32_under "$dir" /tmp; then
            _wine32_err "$dir is neither under $share nor under /tmp"
            return 1
        fi
    fi
    if [[ ! -f "$dir/$_WINE32_PREFIX_STAMP" ]]; then
        # What an interrupted run left goes, but only a Wine prefix (or an empty folder).
        if [[ -e "$dir" && ! -e "$dir/system.reg" && ! -e "$dir/drive_c" && ! -e "$dir/dosdevices" &&
            -n "$(ls -A -- "$dir")" ]]; then
            _wine32_err "$dir exists and is not a Wine prefix"
            return 1
        fi
        rm -rf --one-file-system -- "$dir" && mkdir -p -- "$dir" || return 1
        # wineboot chats on stderr: kept for when something goes wrong.
        log="$(mktemp)" || return 1
        stage_begin "preparing the $kind prefix $dir"
        WINEPREFIX="$dir" WINEARCH=win64 WINE32_PASS_ENV="WINEARCH ${WINE32_PASS_ENV:-}" \
            "${run[@]}" /bin/sh -c 'wineboot --init && wineserver -w' </dev/null >"$log" 2>&1 || rc=$?
        if [[ $rc -ne 0 || ! -f "$dir/system.reg" ]] ||
            [[ "$kind" == wine10 && ! -d "$dir/drive_c/windows/syswow64" ]]; then
            _wine32_err "wineboot did not create a complete prefix at $dir (exit $rc):"
            cat -- "$log" >&2
            rm -f -- "$log"
            return 1
        fi
        rm -f -- "$log"
        : >"$dir/$_WINE32_PREFIX_STAMP" || return 1
        stage_end
    fi
    WINEPREFIX="$dir" "${run[@]}" wineserver -p </dev/null >/dev/null 2>&1
    # A warm-up program starts Wine 10's services now, with no pipe of the caller's to hold.
    [[ "$kind" == wine8 ]] || WINEPREFIX="$dir" wine32_exec wine cmd /c exit </dev/null >/dev/null 2>&1
    return 0
}
