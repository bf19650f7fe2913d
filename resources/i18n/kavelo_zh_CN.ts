<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="zh_CN">
<context>
    <name>Settings</name>
    <message>
        <source>例如 Ctrl+Shift+A，需要包含 Ctrl、Alt 或 Win。</source>
        <translation>例如 Ctrl+Shift+A，需要包含 Ctrl、Alt 或 Super。</translation>
    </message>
</context>
</TS>
