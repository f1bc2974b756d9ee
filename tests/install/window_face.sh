# window_face PROGRAM: starts the window program offscreen, lets it close
# after its first paint and prints the face it came up with
# ("zantrel-isp: tool mode" or "zantrel-isp: package mode"). The program's
# settings and temporary files go to a folder of its own.
window_face() {
  local home
  home=$(mktemp -d)
  env QT_QPA_PLATFORM=offscreen ZISP_EXIT_AFTER_PAINT=1 XDG_CONFIG_HOME="$home/config" \
      XDG_RUNTIME_DIR= TMPDIR="$home" timeout 60 "$1" 2>/dev/null | grep '^zantrel-isp: ' || true
  rm -rf "$home"
}
