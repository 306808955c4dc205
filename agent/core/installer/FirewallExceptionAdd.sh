#!/bin/sh
# Opens the firewall for the Velmo agent's four ports (TCP control and
# bandwidth, UDP stream and reflector), using ufw or firewalld when one of
# them is present.  With the single argument "remove" it closes them again;
# FirewallExceptionRemove.sh calls it that way.
#
# The ports come from the agent's settings under its state root, so run this
# while the agent is installed (velmoagent -remove deletes the settings).

program='VELMOAGENT'

action=add
case "$#:$1" in
    0:) ;;
    1:remove) action=remove ;;
    *) echo "usage: $0 [remove]" >&2; exit 2 ;;
esac

# The variable's name is written in two pieces because the installer
# replaces every whole occurrence of the program placeholder in this file.
root=$(printenv 'VELMO''AGENT_ROOT')
if [ -z "$root" ]; then
    if [ "$(id -u)" -eq 0 ]; then
        root=/var/lib/velmoagent
    else
        root=$HOME/.local/state/velmoagent
    fi
fi
settings=$root/registry/HKEY_LOCAL_MACHINE/Software/QuintavelSoftware/velmo/agent

# Prints the port stored in setting $1, or $2 when it is missing or not a port.
read_port() {
    value=
    if [ -r "$settings/$1" ]; then
        value=$(tr -d '\000\r\n\t ' < "$settings/$1")
    fi
    case "$value" in
        '' | *[!0-9]* | ??????*) value=$2 ;;
    esac
    if [ "$value" -lt 1 ] || [ "$value" -gt 65535 ]; then
        value=$2
    fi
    echo "$value"
}

ports="$(read_port controlPort 4044)/tcp
$(read_port serverTcpPort 4045)/tcp
$(read_port streamDestinationUdpPort 4046)/udp
$(read_port reflectorUdpPort 4047)/udp"

if command -v firewall-cmd >/dev/null 2>&1 && firewall-cmd --state >/dev/null 2>&1; then
    tool=firewalld
elif command -v ufw >/dev/null 2>&1; then
    tool=ufw
else
    echo "No firewall tool (ufw or firewall-cmd) is in use: nothing was needed for Velmo."
    exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
    echo "Run this script as root to change the $tool rules for Velmo." >&2
    exit 1
fi

echo "Velmo agent: $program"
status=0
for port in $ports; do
    case "$tool:$action" in
        firewalld:add)
            echo "Allowing $port (firewalld)"
            firewall-cmd --quiet --add-port="$port" &&
                firewall-cmd --quiet --permanent --add-port="$port" || status=1
            ;;
        firewalld:remove)
            echo "Closing $port (firewalld)"
            firewall-cmd --quiet --remove-port="$port"
            firewall-cmd --quiet --permanent --remove-port="$port"
            ;;
        ufw:add)
            echo "Allowing $port (ufw)"
            ufw allow "$port" >/dev/null || status=1
            ;;
        ufw:remove)
            echo "Closing $port (ufw)"
            ufw delete allow "$port" >/dev/null
            ;;
    esac
done

if [ "$status" -ne 0 ]; then
    echo "Some firewall rules for Velmo could not be added." >&2
fi
exit "$status"
