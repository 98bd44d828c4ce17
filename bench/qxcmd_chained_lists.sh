#!/usr/bin/env bash
# A run of a project whose action lists form one chain of dependencies: the main list ("Default")
# needs list 1, which needs list 2, and so on; each list appends to a variable. Prints the best
# whole-run time of qxcmd (and of a second qxcmd binary, the peer, when given) over some runs.
#
#   bash bench/qxcmd_chained_lists.sh [qxcmd] [lists] [runs] [peer qxcmd]
#
# Defaults: build/src/qxcmd, 10000 lists, 3 runs.
set -euo pipefail
qxcmd=${1:-build/src/qxcmd}
lists=${2:-10000}
runs=${3:-3}
peer=${4:-}
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT

python3 - "$dir/chain.qxp5" "$lists" <<'EOF'
import sys
path, n = sys.argv[1], int(sys.argv[2])
ident = lambda i: "{00000000-0000-4000-8000-%012d}" % (i + 1)
out = ["project\r\nbegin\r\n  name = Chain\r\n  targets\r\n  begin\r\n"]
for i in range(n):
    name = "Default" if i == 0 else "L%d" % i
    out.append("    target\r\n    begin\r\n      name = %s\r\n      targetid = %s\r\n" % (name, ident(i)))
    if i + 1 < n:
        out.append("      target.dependencies\r\n      begin\r\n        target.dependency\r\n        begin\r\n"
                   "          targetid = %s\r\n          enabled = true\r\n        end\r\n      end\r\n" % ident(i + 1))
    out.append("      trootaction\r\n      begin\r\n        action.variable.append\r\n        begin\r\n"
               "          newvalue = x\r\n          variablename = Trace\r\n        end\r\n      end\r\n    end\r\n")
out.append("  end\r\n  variables\r\n  begin\r\n    variable\r\n    begin\r\n      name = Trace\r\n    end\r\n  end\r\nend")
open(path, "w", newline="").write("".join(out))
EOF

best_of() {
  local binary=$1 best=""
  for ((r = 0; r < runs; ++r)); do
    rm -f "$dir"/chain.log5*
    local start end took
    start=$(date +%s.%N)
    (cd "$dir" && "$binary" chain.qxp5 > "$dir/out.txt" 2>&1) || { tail -3 "$dir/out.txt"; exit 1; }
    end=$(date +%s.%N)
    took=$(echo "$end - $start" | bc)
    if [[ -z $best ]] || (( $(echo "$took < $best" | bc) )); then best=$took; fi
  done
  echo "$best"
}

mine=$(best_of "$(realpath "$qxcmd")")
echo "qxcmd, $lists chained lists: best of $runs: ${mine} s"
if [[ -n $peer ]]; then
  theirs=$(best_of "$(realpath "$peer")")
  echo "peer,  $lists chained lists: best of $runs: ${theirs} s (peer / qxcmd: $(echo "scale=2; $theirs / $mine" | bc))"
fi
