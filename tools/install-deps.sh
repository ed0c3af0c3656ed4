# Sourced by run.sh and test.sh: installs the Debian packages in "${packages[@]}"
# that are missing (as root), or says which command would (otherwise).
missing=()
for p in "${packages[@]}"; do
    status=$(dpkg -s "$p" 2>/dev/null || true)
    [[ $status == *"Status: install ok installed"* ]] || missing+=("$p")
done
if ((${#missing[@]})); then
    if [[ $(id -u) -eq 0 ]]; then
        apt-get update && apt-get install -y "${missing[@]}"
    else
        echo "Missing packages. Run as root: apt-get install -y ${missing[*]}" >&2
        exit 1
    fi
fi
