#pragma once

// Public mail domains and the address of each provider's web mail page, for the "open your
// mailbox" link after an address is entered. Matched on the whole domain, exactly.

struct KXWWebmailEntry {
    const char* domain;
    const char* url;
};

constexpr KXWWebmailEntry kKXWWebmailTable[] = {
    {"qq.com", "https://mail.qq.com"},
    {"foxmail.com", "https://mail.qq.com"},
    {"163.com", "https://mail.163.com"},
    {"126.com", "https://mail.126.com"},
    {"yeah.net", "https://www.yeah.net"},
    {"sina.com", "https://mail.sina.com.cn"},
    {"sina.cn", "https://mail.sina.com.cn"},
    {"sohu.com", "https://mail.sohu.com"},
    {"139.com", "https://mail.10086.cn"},
    {"189.cn", "https://mail.189.cn"},
    {"21cn.com", "https://mail.21cn.com"},
    {"aliyun.com", "https://mail.aliyun.com"},
    {"tom.com", "https://mail.tom.com"},
    {"gmail.com", "https://mail.google.com"},
    {"outlook.com", "https://outlook.live.com"},
    {"hotmail.com", "https://outlook.live.com"},
    {"live.com", "https://outlook.live.com"},
    {"yahoo.com", "https://mail.yahoo.com"},
    {"icloud.com", "https://www.icloud.com/mail"},
    {"aol.com", "https://mail.aol.com"},
    {"gmx.com", "https://www.gmx.com"},
    {"mail.com", "https://www.mail.com"},
    {"yandex.com", "https://mail.yandex.com"},
    {"zoho.com", "https://mail.zoho.com"},
};
