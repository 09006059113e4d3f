# Load balancers in front of a TLS stand-in of the Korva server, for bench/forward/idle (sourced,
# not run): Debian's haproxy, nginx and Apache, TLS on both sides, each closing idle client
# connections after its idle time and offering HTTP/1.1 only or HTTP/2 too.
# Needs $work, $started, cert.pem and key.pem in $work.

# nginx_head <dir>: the start of an nginx configuration whose files all live in <dir>, up to the
# inside of its http block.
nginx_head() {
  cat <<CONF
worker_processes 2;
pid $1/nginx.pid;
error_log $1/error.log;
events { worker_connections 4096; }
http {
  client_body_temp_path $1; proxy_temp_path $1; fastcgi_temp_path $1;
  uwsgi_temp_path $1; scgi_temp_path $1;
CONF
}

# start_logged_upstream <port>: nginx over TLS answering every method with JSON and logging
# each request's target to $work/upstream/access.log.
start_logged_upstream() {
  local dir=$work/upstream
  mkdir -p "$dir"
  { nginx_head "$dir"; cat <<CONF; } >"$dir/nginx.conf"
  log_format target '\$request_method \$request_uri';
  access_log $dir/access.log target;
  keepalive_timeout 300s;
  keepalive_requests 10000000;
  server {
    listen 127.0.0.1:$1 ssl;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    location / { default_type application/json; return 200 '{"status":"ok"}'; }
  }
}
CONF
  nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' &
  started+=("$!")
}

# start_balancer <kind> <port> <idle seconds> <h1|h2> <upstream port>: sets balancer_reload to a
# command that reloads it as its operator would.
start_balancer() {
  local kind=$1 port=$2 idle=$3 proto=$4 upstream=$5
  local dir=$work/$kind-$port
  mkdir -p "$dir"
  case $kind in
    haproxy)
      cat "$work/cert.pem" "$work/key.pem" >"$dir/both.pem"
      local alpn=http/1.1
      [ "$proto" = h2 ] && alpn=h2,http/1.1
      cat >"$dir/haproxy.cfg" <<CONF
global
  maxconn 4096
  hard-stop-after 30s
defaults
  mode http
  timeout connect 5s
  timeout client 60s
  timeout server 60s
  timeout http-keep-alive ${idle}s
  timeout client-fin 1s
frontend front
  bind 127.0.0.1:$port ssl crt $dir/both.pem alpn $alpn
  default_backend korva
backend korva
  http-reuse always
  server up 127.0.0.1:$upstream ssl verify none alpn http/1.1
CONF
      haproxy -W -db -f "$dir/haproxy.cfg" -p "$dir/pid" >"$dir/log" 2>&1 &
      started+=("$!")
      balancer_reload="kill -USR2 $!"
      ;;
    nginx)
      local h2=""
      [ "$proto" = h2 ] && h2=" http2"
      { nginx_head "$dir"; cat <<CONF; } >"$dir/nginx.conf"
  access_log off;
  keepalive_timeout ${idle}s;
  keepalive_requests 10000000;
  upstream korva { server 127.0.0.1:$upstream; keepalive 16; }
  server {
    listen 127.0.0.1:$port ssl$h2;
    ssl_certificate $work/cert.pem;
    ssl_certificate_key $work/key.pem;
    location / {
      proxy_pass https://korva;
      proxy_http_version 1.1;
      proxy_set_header Connection "";
    }
  }
}
CONF
      nginx -p "$dir" -c "$dir/nginx.conf" -g 'daemon off;' 2>"$dir/log" &
      started+=("$!")
      balancer_reload="nginx -p $dir -c $dir/nginx.conf -s reload"
      ;;
    apache)
      local protocols=http/1.1
      [ "$proto" = h2 ] && protocols="h2 http/1.1"
      cat >"$dir/apache.conf" <<CONF
ServerRoot /usr/lib/apache2
ServerName localhost
LoadModule mpm_event_module modules/mod_mpm_event.so
LoadModule authz_core_module modules/mod_authz_core.so
LoadModule socache_shmcb_module modules/mod_socache_shmcb.so
LoadModule ssl_module modules/mod_ssl.so
LoadModule http2_module modules/mod_http2.so
LoadModule proxy_module modules/mod_proxy.so
LoadModule proxy_http_module modules/mod_proxy_http.so
PidFile $dir/httpd.pid
ErrorLog $dir/error.log
LogLevel ${BENCH_APACHE_LOGLEVEL:-warn}
DefaultRuntimeDir $dir
Mutex file:$dir default
User www-data
Group www-data
Listen 127.0.0.1:$port
KeepAlive On
KeepAliveTimeout $idle
MaxKeepAliveRequests 0
ServerLimit 4
ThreadsPerChild 64
MaxRequestWorkers 256
SSLSessionCache shmcb:$dir/ssl_cache(512000)
<VirtualHost 127.0.0.1:$port>
  SSLEngine on
  SSLCertificateFile $work/cert.pem
  SSLCertificateKeyFile $work/key.pem
  Protocols $protocols
  SSLProxyEngine on
  SSLProxyVerify none
  SSLProxyCheckPeerName off
  SSLProxyCheckPeerCN off
  ProxyPass / https://127.0.0.1:$upstream/
</VirtualHost>
CONF
      chmod o+rx "$work" "$dir"
      apache2 -f "$dir/apache.conf" -DFOREGROUND >"$dir/log" 2>&1 &
      started+=("$!")
      balancer_reload="apache2 -f $dir/apache.conf -k graceful"
      ;;
  esac
}
