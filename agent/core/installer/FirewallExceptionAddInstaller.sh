#!/bin/sh
# Run by the installation right after velmoagent -install: opens the firewall
# like FirewallExceptionAdd.sh, but a firewall problem must not fail the
# installation, so it only warns.

program='VELMOAGENT'

case "$program" in
    /*) ;;
    *) echo "The program path was never filled in: install Velmo first (velmoagent -install)." >&2
       exit 0 ;;
esac

if ! sh "${program%/*}/FirewallExceptionAdd.sh"; then
    echo "Warning: the firewall could not be opened for Velmo; other computers may not reach it." >&2
    echo "Run FirewallExceptionAdd.sh as root later, or open the ports by hand." >&2
fi
exit 0
