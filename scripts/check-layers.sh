#!/usr/bin/env bash
# Fails when a source file includes a header of a layer it must not depend
# on (the picture of the architecture: each layer may include only the
# layers below it). A program's main file (main.cpp, *_main.cpp) may
# include any layer: it puts the program together. The build itself refuses
# a header of a layer the target does not link (each target's include root
# holds only its own folder and those of what it links); this check also
# refuses one that only comes along with a linked layer.
#   scripts/check-layers.sh [REPO]      (default: this repository)
set -euo pipefail
cd "${1:-$(dirname "$0")/..}"

# Folder (as an include prefix) -> the prefixes it may include besides its own.
declare -A allowed=(
  [common]=""
  [db]="common"
  [convert]="common db"
  [http]="common"
  [rest]="common http"
  [web]="common http rest"
  [payment]="common db http"
  [settlement]="common db http payment"
  [integration]="common db convert rest payment"
  [server]="common db convert http rest web integration payment settlement"
  [erp]="common db"
  [gateway]="common http erp"
  [gui]="common http server"
)
declare -A folder=(
  [common]=src/common [db]=src/db [convert]=src/convert [http]=src/http [rest]=src/rest
  [web]=src/web [payment]=src/payment [settlement]=src/settlement [integration]=src/integration
  [server]=src/server [erp]=sandbox/erp [gateway]=sandbox/gateway [gui]=gui
)
layers=" ${!allowed[*]} "
failures=0
for layer in "${!folder[@]}"; do
  dir=${folder[$layer]}
  [ -d "$dir" ] || continue
  while IFS= read -r file; do
    case "$(basename "$file")" in main.cpp | *_main.cpp) continue ;; esac
    while IFS=: read -r line prefix; do
      [ "$prefix" = "$layer" ] && continue
      case "$layers" in *" $prefix "*) ;; *) continue ;; esac
      case " ${allowed[$layer]} " in *" $prefix "*) continue ;; esac
      echo "$file:$line: $layer must not include $prefix/"
      failures=$((failures + 1))
    done < <(grep -noE '^[[:space:]]*#[[:space:]]*include[[:space:]]+"[a-z_]+/' "$file" |
      sed -E 's/^([0-9]+):.*"([a-z_]+)\/$/\1:\2/')
  done < <(git ls-files -co --exclude-standard -- "$dir" | grep -E '\.(cpp|h)$')
done
if [ "$failures" -gt 0 ]; then
  echo "$failures include(s) cross a layer the wrong way" >&2
  exit 1
fi
echo "layers: every include goes down"
