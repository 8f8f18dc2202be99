# shellcheck shell=bash
# Sourced by scripts/run-tests.sh before ctest: starts LibreOffice once, converting a small text
# to PDF, so that the conversion tests do not pay for its first start on a fresh machine (its
# libraries read from disk, the font cache built) inside their 60 s conversion limit.
# Settings: TEVRA_LIBREOFFICE_WARMUP=off skips it; TEVRA_LIBREOFFICE_WAIT_SECS bounds it (300).
# A warm-up that fails is only reported: the conversion tests then say what is wrong.

tevra_libreoffice_log() { printf '[libreoffice] %s\n' "$*" >&2; }

tevra_libreoffice_warm_up() {
  if [ "${TEVRA_LIBREOFFICE_WARMUP:-on}" = off ]; then
    tevra_libreoffice_log "TEVRA_LIBREOFFICE_WARMUP=off: no warm-up"
    return 0
  fi
  local soffice
  soffice=$(command -v soffice) || { tevra_libreoffice_log "soffice is not installed: no warm-up"; return 0; }
  local work
  work=$(mktemp -d) || return 1
  printf 'Premier démarrage\n' > "$work/warm-up.txt"
  local started=$SECONDS
  # Its own throwaway profile, as each conversion has; no standard input (CI has none).
  if timeout --kill-after=10 "${TEVRA_LIBREOFFICE_WAIT_SECS:-300}" "$soffice" \
       "-env:UserInstallation=file://$work/profile" --headless --norestore \
       --convert-to pdf --outdir "$work" "$work/warm-up.txt" </dev/null >"$work/output.txt" 2>&1 &&
     [ -s "$work/warm-up.pdf" ]; then
    tevra_libreoffice_log "ready after $((SECONDS - started)) s"
  else
    tail -5 "$work/output.txt" >&2
    tevra_libreoffice_log "the warm-up made no PDF after $((SECONDS - started)) s"
  fi
  rm -rf "$work"
}

tevra_libreoffice_warm_up || true
