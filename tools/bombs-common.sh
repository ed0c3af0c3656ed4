# Sourced by picture-bombs.sh and kfc-bombs.sh: checks that the tool and GNU time are
# there and makes the folder the runs happen in ($work, removed at the end).
#   bombs_setup NAME CLI     NAME: the script's name for its messages
bombs_setup() {
    if [[ ! -x $2 ]]; then
        echo "$1: $2 is not an executable (build it first, or name the tool)" >&2
        exit 2
    fi
    if [[ ! -x /usr/bin/time ]]; then
        echo "$1: /usr/bin/time is missing (apt-get install time)" >&2
        exit 2
    fi
    work=$(mktemp -d)
    trap 'rm -rf "$work"' EXIT
}
