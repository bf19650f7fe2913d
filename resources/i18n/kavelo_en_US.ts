<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>Main</name>
    <message>
        <source>Kavelo 截图工具</source>
        <translation>Kavelo screenshot tool</translation>
    </message>
</context>
</TS>
