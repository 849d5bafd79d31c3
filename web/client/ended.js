// One template serves both pages; the address tells which one this is.
document.getElementById('state').textContent =
  location.pathname.indexOf('/invalid') === 0 ? '无效连接或连接服务器超时.' : '程序已退出.';
