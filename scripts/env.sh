# Build environment shared by the scripts: a persistent ccache that a clean clone in another
# folder still hits.
export CCACHE_DIR=${CCACHE_DIR:-/var/cache/brenva-ccache}
export CCACHE_BASEDIR=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
export CCACHE_NOHASHDIR=1
export CCACHE_MAXSIZE=${CCACHE_MAXSIZE:-5G}
mkdir -p "$CCACHE_DIR"
