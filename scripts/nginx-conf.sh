# Sourced by the scripts that serve files from an nginx of their own on 127.0.0.1 (the demo,
# the package check, the Windows flow):
#
#   nginx_conf DIR PORT <<'CONF'
#     root ...;            the server block's own directives
#   CONF
#
# writes DIR/nginx.conf, whose pid file, logs and temporary folders all stay in DIR, so that
# nothing of the system's nginx is touched. Start it with
# `nginx -p DIR -c DIR/nginx.conf`, stop it with `... -s stop`.
# shellcheck shell=bash
nginx_conf() {
  local dir=$1 port=$2
  mkdir -p "$dir"
  cat >"$dir/nginx.conf" <<CONF
$([[ $(id -u) -eq 0 ]] && echo "user root;")
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 256; }
http {
  access_log $dir/access.log;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  default_type application/octet-stream;
  server {
    listen 127.0.0.1:$port;
$(cat)
  }
}
CONF
}
