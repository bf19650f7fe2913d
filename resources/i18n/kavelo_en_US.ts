<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1" language="en_US">
<context>
    <name>ColorPicker</name>
    <message>
        <source>应用颜色</source>
        <translation>Apply color</translation>
    </message>
    <message>
        <source>色相</source>
        <translation>Hue</translation>
    </message>
    <message>
        <source>透明度</source>
        <translation>Opacity</translation>
    </message>
    <message>
        <source>透明度 %1%   ·   %2</source>
        <translation>Opacity %1%   ·   %2</translation>
    </message>
    <message>
        <source>饱和度和明度</source>
        <translation>Saturation and brightness</translation>
    </message>
</context>
<context>
    <name>Editor</name>
    <message>
        <source>W %1 × H %2 px   |   X %3 · Y %4 (屏幕坐标)</source>
        <translation>W %1 × H %2 px   |   X %3 · Y %4 (screen coordinates)</translation>
    </message>
    <message>
        <source>保存 PNG  Ctrl+S</source>
        <translation>Save PNG  Ctrl+S</translation>
    </message>
    <message>
        <source>保存失败：%1</source>
        <translation>Save failed: %1</translation>
    </message>
    <message>
        <source>保存截图</source>
        <translation>Save screenshot</translation>
    </message>
    <message>
        <source>取消  Esc</source>
        <translation>Cancel  Esc</translation>
    </message>
    <message>
        <source>复制并完成  Ctrl+C / Enter</source>
        <translation>Copy and finish  Ctrl+C / Enter</translation>
    </message>
    <message>
        <source>字体</source>
        <translation>Font</translation>
    </message>
    <message>
        <source>序号标注</source>
        <translation>Number marker</translation>
    </message>
    <message>
        <source>拖动四周控制点调整截图大小（任何工具下可用） · 选择工具下拖动空白处移动截图 · 方向键微调选中标注 1 px · Shift+方向键 10 px</source>
        <translation>Drag the handles around the capture to resize it (with any tool) · With the select tool, drag an empty spot to move the capture · Arrow keys nudge the selected annotation 1 px · Shift+arrow keys 10 px</translation>
    </message>
    <message>
        <source>撤销  Ctrl+Z</source>
        <translation>Undo  Ctrl+Z</translation>
    </message>
    <message>
        <source>文字</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>文字颜色</source>
        <translation>Text color</translation>
    </message>
    <message>
        <source>标注颜色</source>
        <translation>Annotation color</translation>
    </message>
    <message>
        <source>椭圆</source>
        <translation>Ellipse</translation>
    </message>
    <message>
        <source>橡皮擦（恢复原始截图）</source>
        <translation>Eraser (restores the original capture)</translation>
    </message>
    <message>
        <source>画笔</source>
        <translation>Pen</translation>
    </message>
    <message>
        <source>直线</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>矩形</source>
        <translation>Rectangle</translation>
    </message>
    <message>
        <source>离线识别文字（简体中文 + 英文）</source>
        <translation>Recognize text offline (Simplified Chinese + English)</translation>
    </message>
    <message>
        <source>笔刷直径</source>
        <translation>Brush diameter</translation>
    </message>
    <message>
        <source>箭头</source>
        <translation>Arrow</translation>
    </message>
    <message>
        <source>粗体</source>
        <translation>Bold</translation>
    </message>
    <message>
        <source>荧光笔</source>
        <translation>Highlighter</translation>
    </message>
    <message>
        <source>贴到桌面</source>
        <translation>Pin to desktop</translation>
    </message>
    <message>
        <source>选择 / 移动截图（默认）</source>
        <translation>Select / move the capture (default)</translation>
    </message>
    <message>
        <source>重做  Ctrl+Shift+Z / Ctrl+Y</source>
        <translation>Redo  Ctrl+Shift+Z / Ctrl+Y</translation>
    </message>
    <message>
        <source>马赛克（圆形笔刷）</source>
        <translation>Mosaic (round brush)</translation>
    </message>
</context>
<context>
    <name>History</name>
    <message>
        <source>保存历史截图</source>
        <translation>Save historical screenshot</translation>
    </message>
    <message>
        <source>保存失败：%1</source>
        <translation>Save failed: %1</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>删除</source>
        <translation>Delete</translation>
    </message>
    <message>
        <source>双击复制图片</source>
        <translation>Double-click to copy the image</translation>
    </message>
    <message>
        <source>另存为…</source>
        <translation>Save as...</translation>
    </message>
    <message>
        <source>图片已不存在或无法读取。</source>
        <translation>The image no longer exists or cannot be read.</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>完成截图后会出现在这里。取消的截图不保存。</source>
        <translation>Completed captures appear here. Cancelled captures are not saved.</translation>
    </message>
    <message>
        <source>已保存</source>
        <translation>Saved</translation>
    </message>
    <message>
        <source>已复制到剪贴板</source>
        <translation>Copied to the clipboard</translation>
    </message>
    <message>
        <source>截图历史</source>
        <translation>Screenshot history</translation>
    </message>
    <message>
        <source>截图历史  ·  %1 / %2 张</source>
        <translation>Screenshot history  ·  %1 / %2 items</translation>
    </message>
    <message>
        <source>打开副本添加标注，完成后保存为新记录</source>
        <translation>Open a copy to annotate, then save it as a new record</translation>
    </message>
    <message>
        <source>标注</source>
        <translation>Annotate</translation>
    </message>
    <message>
        <source>贴到桌面</source>
        <translation>Pin to desktop</translation>
    </message>
    <message>
        <source>正在读取图片…</source>
        <translation>Reading the image…</translation>
    </message>
    <message>
        <source>正在保存…</source>
        <translation>Saving…</translation>
    </message>
</context>
<context>
    <name>LongCapture</name>
    <message>
        <source>X 服务器缺少 XTEST 或 SHAPE 扩展：暗色区域上的滚轮传不到下面的窗口，请在选区内滚动。</source>
        <translation>The X server lacks the XTEST or SHAPE extension: wheel turns over the dimmed area cannot reach the window below. Scroll inside the selection.</translation>
    </message>
    <message>
        <source>画面一直在变化，等它静止后再拼接…</source>
        <translation>The window keeps changing. Stitching waits until it holds still...</translation>
    </message>
    <message>
        <source>%1 · %2×%3 · %4 段 · 已拼接 %5 px</source>
        <translation>%1 · %2×%3 · segments: %4 · stitched %5 px</translation>
    </message>
    <message>
        <source>■ 停止</source>
        <translation>■ Stop</translation>
    </message>
    <message>
        <source>▶ 开始</source>
        <translation>▶ Start</translation>
    </message>
    <message>
        <source>停止采集，回到可调整状态</source>
        <translation>Stop capturing and return to adjusting</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>可拖动选区或拖控制点调整大小，然后点“▶ 开始”。</source>
        <translation>Drag the selection or its handles to adjust it, then click “▶ Start”.</translation>
    </message>
    <message>
        <source>完成</source>
        <translation>Done</translation>
    </message>
    <message>
        <source>开始后用滚轮滚动目标窗口内容，画面会自动拼接。</source>
        <translation>After starting, scroll the target window with the mouse wheel; the frames are stitched automatically.</translation>
    </message>
    <message>
        <source>开始采集：之后滚动目标窗口会自动拼接</source>
        <translation>Start capturing: scrolling the target window is then stitched automatically</translation>
    </message>
    <message>
        <source>撤销一段</source>
        <translation>Undo a segment</translation>
    </message>
    <message>
        <source>横向</source>
        <translation>Horizontal</translation>
    </message>
    <message>
        <source>横向 →</source>
        <translation>Horizontal →</translation>
    </message>
    <message>
        <source>点“▶ 开始”后滚动目标窗口</source>
        <translation>Click “▶ Start”, then scroll the target window</translation>
    </message>
    <message>
        <source>用滚轮滚动目标窗口内容；滚到末尾后点“■ 停止”再“完成”。</source>
        <translation>Scroll the target window with the mouse wheel; at the end click “■ Stop”, then “Done”.</translation>
    </message>
    <message>
        <source>纵向</source>
        <translation>Vertical</translation>
    </message>
    <message>
        <source>纵向 ↓</source>
        <translation>Vertical ↓</translation>
    </message>
    <message>
        <source>长截图</source>
        <translation>Scrolling capture</translation>
    </message>
    <message>
        <source>选区内有固定不动的栏，无法识别滚动位置，请调整选区避开它</source>
        <translation>The region holds a bar that stays put, so the scroll position cannot be detected. Adjust the region to leave it out.</translation>
    </message>
    <message>
        <source>选区内容重复，无法分辨滚动了多少，请调整选区或滚到内容不同处</source>
        <translation>The region's content repeats, so how far it scrolled cannot be told. Adjust the region or scroll to where the content differs.</translation>
    </message>
</context>
<context>
    <name>LongResult</name>
    <message>
        <source>使用本机 OCR 识别简体中文与英文，不上传图片</source>
        <translation>Recognize Simplified Chinese and English with on-device OCR; the image is not uploaded</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>保存完整标注图片为 PNG (Ctrl+S)</source>
        <translation>Save the full annotated image as PNG (Ctrl+S)</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>关闭窗口 (Esc)</source>
        <translation>Close the window (Esc)</translation>
    </message>
    <message>
        <source>复制</source>
        <translation>Copy</translation>
    </message>
    <message>
        <source>复制完整标注图片 (Ctrl+C)</source>
        <translation>Copy the full annotated image (Ctrl+C)</translation>
    </message>
    <message>
        <source>字体</source>
        <translation>Font</translation>
    </message>
    <message>
        <source>序号标注</source>
        <translation>Number marker</translation>
    </message>
    <message>
        <source>拖动标题栏移动窗口 · 滚轮上下浏览 · Ctrl+滚轮缩放 · Esc 关闭</source>
        <translation>Drag the title bar to move the window · Scroll to browse · Ctrl+scroll to zoom · Esc to close</translation>
    </message>
    <message>
        <source>按原始像素显示</source>
        <translation>Show at actual pixel size</translation>
    </message>
    <message>
        <source>按窗口宽度显示（0）</source>
        <translation>Fit to window width (0)</translation>
    </message>
    <message>
        <source>撤销 Ctrl+Z</source>
        <translation>Undo Ctrl+Z</translation>
    </message>
    <message>
        <source>文字</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>文字颜色</source>
        <translation>Text color</translation>
    </message>
    <message>
        <source>标注颜色</source>
        <translation>Annotation color</translation>
    </message>
    <message>
        <source>椭圆</source>
        <translation>Ellipse</translation>
    </message>
    <message>
        <source>橡皮擦（恢复原图）</source>
        <translation>Eraser (restores the original image)</translation>
    </message>
    <message>
        <source>画笔</source>
        <translation>Pen</translation>
    </message>
    <message>
        <source>直线</source>
        <translation>Line</translation>
    </message>
    <message>
        <source>矩形</source>
        <translation>Rectangle</translation>
    </message>
    <message>
        <source>离线识别文字</source>
        <translation>Recognize text offline</translation>
    </message>
    <message>
        <source>箭头</source>
        <translation>Arrow</translation>
    </message>
    <message>
        <source>粗体</source>
        <translation>Bold</translation>
    </message>
    <message>
        <source>荧光笔</source>
        <translation>Highlighter</translation>
    </message>
    <message>
        <source>贴到桌面</source>
        <translation>Pin to desktop</translation>
    </message>
    <message>
        <source>适应</source>
        <translation>Fit</translation>
    </message>
    <message>
        <source>选择 / 移动标注（双击文字修改）</source>
        <translation>Select / move annotations (double-click text to edit)</translation>
    </message>
    <message>
        <source>重做 Ctrl+Shift+Z / Ctrl+Y</source>
        <translation>Redo Ctrl+Shift+Z / Ctrl+Y</translation>
    </message>
    <message>
        <source>长截图</source>
        <translation>Scrolling capture</translation>
    </message>
    <message>
        <source>马赛克</source>
        <translation>Mosaic</translation>
    </message>
</context>
<context>
    <name>Main</name>
    <message>
        <source>路径太长，放不下本地套接字</source>
        <translation>the path is too long for a local socket</translation>
    </message>
    <message>
        <source>锁文件的位置被一个文件夹占用</source>
        <translation>a folder is where the lock file belongs</translation>
    </message>
    <message>
        <source>锁文件的位置被不属于当前用户的文件占用</source>
        <translation>a file that is not this user's is where the lock file belongs</translation>
    </message>
    <message>
        <source>没有写入权限</source>
        <translation>no permission to write</translation>
    </message>
    <message>
        <source>无法写入锁文件（磁盘可能已满）</source>
        <translation>the lock file cannot be written (the disk may be full)</translation>
    </message>
    <message>
        <source>没有属于当前用户的私有运行目录</source>
        <translation>no private runtime folder of this user</translation>
    </message>
    <message>
        <source>Kavelo 无法创建单实例锁或本地套接字：
%1</source>
        <translation>Kavelo cannot create its instance lock or local socket:
%1</translation>
    </message>
    <message>
        <source>无法加载录屏模块：%1</source>
        <translation>Cannot load the screen recording module: %1</translation>
    </message>
    <message>
        <source>无法读取最近截图：%1</source>
        <translation>Cannot read the latest screenshot: %1</translation>
    </message>
    <message>
        <source>Kavelo 截图工具</source>
        <translation>Kavelo screenshot tool</translation>
    </message>
    <message>
        <source>使用独立的设置和历史目录</source>
        <translation>Use a separate settings and history directory</translation>
    </message>
    <message>
        <source>设置和历史记录无法保存在 %1：它不是可写入的目录。</source>
        <translation>Settings and history cannot be stored in %1: it is not a writable directory.</translation>
    </message>
    <message>
        <source>设置文件过大（%1 MB），已改名为 %2 保留；本次使用默认设置。</source>
        <translation>The settings file was too large (%1 MB). It was kept as %2, and the defaults are used this time.</translation>
    </message>
    <message>
        <source>设置文件 %1 过大（%2 MB），且无法移开，请删除或移走它。</source>
        <translation>The settings file %1 is too large (%2 MB) and could not be moved aside. Delete it or move it away.</translation>
    </message>
    <message>
        <source>保存失败：%1</source>
        <translation>Save failed: %1</translation>
    </message>
    <message>
        <source>另一个 Kavelo 正在启动或暂时无法响应，请稍后重试。</source>
        <translation>Another Kavelo is starting or not responding. Try again later.</translation>
    </message>
    <message>
        <source>启动时显示工具条</source>
        <translation>Show the toolbar at startup</translation>
    </message>
    <message>
        <source>截图范围为空，请重新选择。</source>
        <translation>The capture area is empty. Select again.</translation>
    </message>
    <message>
        <source>显示器已断开，请重试。</source>
        <translation>The display is disconnected. Try again.</translation>
    </message>
</context>
<context>
    <name>OCR</name>
    <message>
        <source>OCR 已结束，但无法读取识别结果。</source>
        <translation>OCR finished, but its result could not be read.</translation>
    </message>
    <message>
        <source>OCR 引擎运行失败（退出码 %1）。</source>
        <translation>The OCR engine failed (exit code %1).</translation>
    </message>
    <message>
        <source>OCR 引擎运行失败：%1</source>
        <translation>The OCR engine failed: %1</translation>
    </message>
    <message>
        <source>Kavelo · 本地 OCR</source>
        <translation>Kavelo · Text recognition</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>取消识别</source>
        <translation>Cancel recognition</translation>
    </message>
    <message>
        <source>复制识别文本</source>
        <translation>Copy recognized text</translation>
    </message>
    <message>
        <source>文字识别</source>
        <translation>Text recognition</translation>
    </message>
    <message>
        <source>无法启动本地 OCR 引擎：%1</source>
        <translation>Unable to start the local OCR engine: %1</translation>
    </message>
    <message>
        <source>正在准备本地识别…</source>
        <translation>Preparing local recognition…</translation>
    </message>
    <message>
        <source>正在本地识别简体中文与英文 · 图片不会上传</source>
        <translation>Recognizing Simplified Chinese and English on this computer · The image is not uploaded</translation>
    </message>
    <message>
        <source>没有可识别的图片。</source>
        <translation>There is no image to recognize.</translation>
    </message>
    <message>
        <source>识别完成 · 简体中文 + 英文 · 本地处理</source>
        <translation>Recognition complete · Simplified Chinese + English · Processed locally</translation>
    </message>
    <message>
        <source>识别完成，没有检测到文字。</source>
        <translation>Recognition finished. No text was detected.</translation>
    </message>
    <message>
        <source>识别已取消</source>
        <translation>Recognition cancelled</translation>
    </message>
    <message>
        <source>识别文本已复制到剪贴板</source>
        <translation>Recognized text copied to the clipboard</translation>
    </message>
    <message>
        <source>识别结果会显示在这里</source>
        <translation>Recognized text appears here</translation>
    </message>
</context>
<context>
    <name>Recording</name>
    <message>
        <source>暂停 / 继续录制</source>
        <translation>Pause / resume recording</translation>
    </message>
    <message>
        <source>停止录制</source>
        <translation>Stop recording</translation>
    </message>
    <message>
        <source>%1 FPS</source>
        <translation>%1 FPS</translation>
    </message>
    <message>
        <source>录像已保存，但…%1</source>
        <translation>The recording was saved, but… %1</translation>
    </message>
    <message>
        <source>%1 × %2 · 拖动边框调整 · Enter 开始</source>
        <translation>%1 × %2 · Drag the border to adjust · Enter to start</translation>
    </message>
    <message>
        <source>Kavelo · 屏幕录制</source>
        <translation>Kavelo · Screen recording</translation>
    </message>
    <message>
        <source>停止并保存</source>
        <translation>Stop and save</translation>
    </message>
    <message>
        <source>兼容采集模式；标注照样实时写进录像。</source>
        <translation>Compatibility capture mode; annotations are still written into the recording live.</translation>
    </message>
    <message>
        <source>准备录制</source>
        <translation>Ready to record</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>在录制画面上写画，标注会合成进视频</source>
        <translation>Draw on the recorded area; annotations are merged into the video</translation>
    </message>
    <message>
        <source>均衡 · 8 Mbps</source>
        <translation>Balanced · 8 Mbps</translation>
    </message>
    <message>
        <source>已暂停</source>
        <translation>Paused</translation>
    </message>
    <message>
        <source>帧率</source>
        <translation>Frame rate</translation>
    </message>
    <message>
        <source>开始录制</source>
        <translation>Start recording</translation>
    </message>
    <message>
        <source>当前系统没有可用的视频格式，请检查 FFmpeg 编码器是否已安装。</source>
        <translation>No video format is available. Check that FFmpeg's encoders (libx264, libvpx-vp9, libopus) are installed.</translation>
    </message>
    <message>
        <source>录像已停止。</source>
        <translation>Recording stopped.</translation>
    </message>
    <message>
        <source>录制中</source>
        <translation>Recording</translation>
    </message>
    <message>
        <source>录制所选麦克风</source>
        <translation>Record the selected microphone</translation>
    </message>
    <message>
        <source>所选区域太小，请重新选择。</source>
        <translation>The selected region is too small. Select it again.</translation>
    </message>
    <message>
        <source>撤销  Ctrl+Z</source>
        <translation>Undo  Ctrl+Z</translation>
    </message>
    <message>
        <source>操作</source>
        <translation>Operate</translation>
    </message>
    <message>
        <source>操作底层应用，鼠标事件穿透选区</source>
        <translation>Operate the application below; mouse events pass through the region</translation>
    </message>
    <message>
        <source>放弃本次录制（不保存）</source>
        <translation>Discard this recording (not saved)</translation>
    </message>
    <message>
        <source>文字</source>
        <translation>Text</translation>
    </message>
    <message>
        <source>文字加粗</source>
        <translation>Bold text</translation>
    </message>
    <message>
        <source>显示器已断开，无法开始录制。</source>
        <translation>The display is disconnected. Recording cannot start.</translation>
    </message>
    <message>
        <source>暂停 / 继续  Space</source>
        <translation>Pause / Resume  Space</translation>
    </message>
    <message>
        <source>未检测到活动的播放设备；连接或启用扬声器/耳机后可录制系统声音。</source>
        <translation>No active playback device was found; connect or enable speakers or headphones to record system audio.</translation>
    </message>
    <message>
        <source>未检测到活动的麦克风输入设备。</source>
        <translation>No active microphone input device was found.</translation>
    </message>
    <message>
        <source>未检测到麦克风</source>
        <translation>No microphone found</translation>
    </message>
    <message>
        <source>标准 · 4 Mbps</source>
        <translation>Standard · 4 Mbps</translation>
    </message>
    <message>
        <source>标注</source>
        <translation>Annotate</translation>
    </message>
    <message>
        <source>标注会直接写进录像；操作模式鼠标穿透。</source>
        <translation>Annotations are written straight into the recording; in Operate mode the mouse passes through.</translation>
    </message>
    <message>
        <source>标注颜色</source>
        <translation>Annotation color</translation>
    </message>
    <message>
        <source>格式</source>
        <translation>Format</translation>
    </message>
    <message>
        <source>橡皮擦</source>
        <translation>Eraser</translation>
    </message>
    <message>
        <source>正在保存录像</source>
        <translation>Saving the recording</translation>
    </message>
    <message>
        <source>正在启动采集</source>
        <translation>Starting capture</translation>
    </message>
    <message>
        <source>正在封装 %1，稍后自动打开回放。</source>
        <translation>Finalizing %1; playback opens automatically in a moment.</translation>
    </message>
    <message>
        <source>正在连接屏幕画面，请稍候…</source>
        <translation>Connecting to the screen, please wait…</translation>
    </message>
    <message>
        <source>没有可用的视频编码器</source>
        <translation>No video encoder available</translation>
    </message>
    <message>
        <source>清空标注</source>
        <translation>Clear annotations</translation>
    </message>
    <message>
        <source>画笔</source>
        <translation>Pen</translation>
    </message>
    <message>
        <source>画质</source>
        <translation>Quality</translation>
    </message>
    <message>
        <source>箭头</source>
        <translation>Arrow</translation>
    </message>
    <message>
        <source>系统声音</source>
        <translation>System audio</translation>
    </message>
    <message>
        <source>系统声音（无设备）</source>
        <translation>System audio (no device)</translation>
    </message>
    <message>
        <source>荧光笔</source>
        <translation>Highlighter</translation>
    </message>
    <message>
        <source>输入设备</source>
        <translation>Input device</translation>
    </message>
    <message>
        <source>选择录制时使用的麦克风</source>
        <translation>Choose the microphone to record</translation>
    </message>
    <message>
        <source>重做  Ctrl+Shift+Z</source>
        <translation>Redo  Ctrl+Shift+Z</translation>
    </message>
    <message>
        <source>高画质 · 16 Mbps</source>
        <translation>High quality · 16 Mbps</translation>
    </message>
    <message>
        <source>麦克风</source>
        <translation>Microphone</translation>
    </message>
    <message>
        <source>麦克风已停止工作，录制继续，之后没有声音。</source>
        <translation>The microphone stopped working. Recording continues without sound.</translation>
    </message>
    <message>
        <source>麦克风（无设备）</source>
        <translation>Microphone (no device)</translation>
    </message>
</context>
<context>
    <name>RecordingPreview</name>
    <message>
        <source> 秒</source>
        <translation> sec</translation>
    </message>
    <message>
        <source>GIF 导出失败：%1</source>
        <translation>GIF export failed: %1</translation>
    </message>
    <message>
        <source>GIF 导出完成后即可关闭。</source>
        <translation>You can close the window once the GIF export finishes.</translation>
    </message>
    <message>
        <source>GIF 已保存：%1</source>
        <translation>GIF saved: %1</translation>
    </message>
    <message>
        <source>Kavelo · 录像回放</source>
        <translation>Kavelo · Recording playback</translation>
    </message>
    <message>
        <source>关闭</source>
        <translation>Close</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>另存为…</source>
        <translation>Save as...</translation>
    </message>
    <message>
        <source>导出 GIF</source>
        <translation>Export GIF</translation>
    </message>
    <message>
        <source>导出 GIF…</source>
        <translation>Export GIF...</translation>
    </message>
    <message>
        <source>已保存到默认目录</source>
        <translation>Saved to the default folder</translation>
    </message>
    <message>
        <source>帧率</source>
        <translation>Frame rate</translation>
    </message>
    <message>
        <source>开始位置</source>
        <translation>Start position</translation>
    </message>
    <message>
        <source>录像回放</source>
        <translation>Recording playback</translation>
    </message>
    <message>
        <source>录像时长不足，无法导出 GIF。</source>
        <translation>The recording is too short to export a GIF.</translation>
    </message>
    <message>
        <source>播放 / 暂停</source>
        <translation>Play / Pause</translation>
    </message>
    <message>
        <source>无法播放录像：%1</source>
        <translation>Unable to play the recording: %1</translation>
    </message>
    <message>
        <source>正在编码 GIF… %1 帧</source>
        <translation>Encoding GIF… %1 frames</translation>
    </message>
    <message>
        <source>正在采集 GIF 帧…</source>
        <translation>Capturing GIF frames…</translation>
    </message>
    <message>
        <source>正在采集 GIF 帧… %1% · %2 帧</source>
        <translation>Capturing GIF frames… %1% · %2 frames</translation>
    </message>
    <message>
        <source>片段时长（最多 30 秒）</source>
        <translation>Clip length (up to 30 seconds)</translation>
    </message>
    <message>
        <source>继续</source>
        <translation>Continue</translation>
    </message>
    <message>
        <source>输出尺寸</source>
        <translation>Output size</translation>
    </message>
    <message>
        <source>采集到的画面太少，无法生成 GIF。</source>
        <translation>Too few frames were captured to create a GIF.</translation>
    </message>
    <message>
        <source>重新录制</source>
        <translation>Record again</translation>
    </message>
</context>
<context>
    <name>Selection</name>
    <message>
        <source>
W %1 × H %2 px  |  X %3 · Y %4</source>
        <translation>
W %1 × H %2 px  |  X %3 · Y %4</translation>
    </message>
    <message>
        <source> · </source>
        <translation> · </translation>
    </message>
    <message>
        <source>Kavelo · 选择截图区域</source>
        <translation>Kavelo · Select capture area</translation>
    </message>
    <message>
        <source>悬停识别窗口 · 单击选中 · 拖动自由框选 · Esc / 右键取消</source>
        <translation>Hover to detect windows · Click to select · Drag to select freely · Esc / right-click to cancel</translation>
    </message>
    <message>
        <source>悬停选择按钮、输入框等控件 · 单击选中 · 拖动自由框选 · Esc / 右键取消</source>
        <translation>Hover over buttons, input fields and other controls · Click to select · Drag to select freely · Esc / right-click to cancel</translation>
    </message>
    <message>
        <source>拖动选择区域 · 松开完成 · Esc / 右键取消</source>
        <translation>Drag to select an area · Release to finish · Esc / right-click to cancel</translation>
    </message>
    <message>
        <source>未命名控件</source>
        <translation>Unnamed control</translation>
    </message>
    <message>
        <source>正在识别窗口控件 · 可悬停选择 · 拖动自由框选 · Esc / 右键取消</source>
        <translation>Detecting window controls · Hover to select · Drag to select freely · Esc / right-click to cancel</translation>
    </message>
    <message>
        <source>窗口</source>
        <translation>Window</translation>
    </message>
    <message>
        <source>自由框选</source>
        <translation>Free selection</translation>
    </message>
</context>
<context>
    <name>Settings</name>
    <message>
        <source> 张</source>
        <translation> items</translation>
    </message>
    <message>
        <source>Kavelo 设置</source>
        <translation>Kavelo Settings</translation>
    </message>
    <message>
        <source>例如 Ctrl+Shift+A，需要包含 Ctrl、Alt 或 Win。</source>
        <translation>For example, Ctrl+Shift+A. Include Ctrl, Alt, or Super.</translation>
    </message>
    <message>
        <source>保存</source>
        <translation>Save</translation>
    </message>
    <message>
        <source>全局截图快捷键</source>
        <translation>Global capture shortcut</translation>
    </message>
    <message>
        <source>历史记录数量</source>
        <translation>History limit</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>启动时隐藏到系统托盘</source>
        <translation>Hide to the system tray on startup</translation>
    </message>
    <message>
        <source>快捷键已启用，工具条隐藏后仍可截图。</source>
        <translation>The shortcut is active. You can capture while the toolbar is hidden.</translation>
    </message>
    <message>
        <source>无法写入设置，请检查目录权限。</source>
        <translation>Unable to write settings. Check the directory permissions.</translation>
    </message>
    <message>
        <source>界面语言</source>
        <translation>Interface language</translation>
    </message>
    <message>
        <source>简体中文</source>
        <translation>Simplified Chinese</translation>
    </message>
    <message>
        <source>语言设置</source>
        <translation>Language settings</translation>
    </message>
    <message>
        <source>语言设置已保存，重启 Kavelo 后生效。</source>
        <translation>Language settings saved. Restart Kavelo to apply them.</translation>
    </message>
    <message>
        <source>请选择一个存在的保存目录。</source>
        <translation>Choose an existing save directory.</translation>
    </message>
    <message>
        <source>跟随系统</source>
        <translation>Follow system</translation>
    </message>
    <message>
        <source>选择…</source>
        <translation>Choose...</translation>
    </message>
    <message>
        <source>选择默认保存目录</source>
        <translation>Choose the default save folder</translation>
    </message>
    <message>
        <source>默认保存目录</source>
        <translation>Default save directory</translation>
    </message>
</context>
<context>
    <name>Toolbar</name>
    <message>
        <source>Kavelo 工具条</source>
        <translation>Kavelo toolbar</translation>
    </message>
    <message>
        <source>保存最近截图为 PNG</source>
        <translation>Save latest capture as PNG</translation>
    </message>
    <message>
        <source>停靠到右侧边缘</source>
        <translation>Dock to the right edge</translation>
    </message>
    <message>
        <source>停靠到左侧边缘</source>
        <translation>Dock to the left edge</translation>
    </message>
    <message>
        <source>停靠到顶部边缘</source>
        <translation>Dock to the top edge</translation>
    </message>
    <message>
        <source>全屏截图</source>
        <translation>Full screen capture</translation>
    </message>
    <message>
        <source>区域截图</source>
        <translation>Region capture</translation>
    </message>
    <message>
        <source>区域截图  %1</source>
        <translation>Region capture  %1</translation>
    </message>
    <message>
        <source>区域截图快捷键</source>
        <translation>Region capture shortcut</translation>
    </message>
    <message>
        <source>取消停靠</source>
        <translation>Undock</translation>
    </message>
    <message>
        <source>固定显示（关掉后移开鼠标会自动收起）</source>
        <translation>Keep shown (when off, the toolbar hides once the mouse leaves)</translation>
    </message>
    <message>
        <source>复制最近截图</source>
        <translation>Copy latest capture</translation>
    </message>
    <message>
        <source>屏幕录制…</source>
        <translation>Screen recording...</translation>
    </message>
    <message>
        <source>屏幕录制（选择区域，静音）</source>
        <translation>Screen recording (select a region, muted)</translation>
    </message>
    <message>
        <source>恢复贴图操作</source>
        <translation>Restore pin interaction</translation>
    </message>
    <message>
        <source>截图</source>
        <translation>Capture</translation>
    </message>
    <message>
        <source>截图历史</source>
        <translation>Screenshot history</translation>
    </message>
    <message>
        <source>打开图片并标注  Ctrl+O（也可拖入图片）</source>
        <translation>Open image to annotate  Ctrl+O (or drop an image here)</translation>
    </message>
    <message>
        <source>打开图片并标注…  Ctrl+O</source>
        <translation>Open image to annotate...  Ctrl+O</translation>
    </message>
    <message>
        <source>按住拖动工具条 · 拖到屏幕边缘会自动收起</source>
        <translation>Drag to move the toolbar · Drop it on a screen edge to auto-hide</translation>
    </message>
    <message>
        <source>显示工具条</source>
        <translation>Show toolbar</translation>
    </message>
    <message>
        <source>更多操作</source>
        <translation>More actions</translation>
    </message>
    <message>
        <source>最近一张截图尺寸</source>
        <translation>Size of the latest capture</translation>
    </message>
    <message>
        <source>窗口截图</source>
        <translation>Window capture</translation>
    </message>
    <message>
        <source>粘贴图片并标注  Ctrl+V</source>
        <translation>Paste image to annotate  Ctrl+V</translation>
    </message>
    <message>
        <source>设置</source>
        <translation>Settings</translation>
    </message>
    <message>
        <source>设置…</source>
        <translation>Settings...</translation>
    </message>
    <message>
        <source>贴边时自动收起</source>
        <translation>Auto-hide when docked</translation>
    </message>
    <message>
        <source>退出 Kavelo</source>
        <translation>Exit Kavelo</translation>
    </message>
    <message>
        <source>长截图</source>
        <translation>Scrolling capture</translation>
    </message>
    <message>
        <source>隐藏到托盘</source>
        <translation>Hide to tray</translation>
    </message>
</context>
<context>
    <name>TrayMenu</name>
    <message>
        <source>Kavelo · 快捷键未启用，请打开设置</source>
        <translation>Kavelo · Shortcut not active, open Settings</translation>
    </message>
    <message>
        <source>Kavelo · 截图 %1</source>
        <translation>Kavelo · Capture %1</translation>
    </message>
    <message>
        <source>保存最近截图</source>
        <translation>Save latest capture</translation>
    </message>
    <message>
        <source>全屏截图</source>
        <translation>Full screen capture</translation>
    </message>
    <message>
        <source>区域截图</source>
        <translation>Region capture</translation>
    </message>
    <message>
        <source>区域截图  %1%2</source>
        <translation>Region capture  %1%2</translation>
    </message>
    <message>
        <source>启动时隐藏到托盘</source>
        <translation>Hide to tray on startup</translation>
    </message>
    <message>
        <source>复制最近截图</source>
        <translation>Copy latest capture</translation>
    </message>
    <message>
        <source>屏幕录制…</source>
        <translation>Screen recording...</translation>
    </message>
    <message>
        <source>恢复贴图操作（关闭穿透和锁定）</source>
        <translation>Restore pin interaction (turn off click-through and lock)</translation>
    </message>
    <message>
        <source>截图历史…</source>
        <translation>Screenshot history...</translation>
    </message>
    <message>
        <source>打开图片并标注…</source>
        <translation>Open image to annotate...</translation>
    </message>
    <message>
        <source>显示工具条</source>
        <translation>Show toolbar</translation>
    </message>
    <message>
        <source>窗口截图…</source>
        <translation>Window capture...</translation>
    </message>
    <message>
        <source>粘贴图片并标注</source>
        <translation>Paste image to annotate</translation>
    </message>
    <message>
        <source>设置…</source>
        <translation>Settings...</translation>
    </message>
    <message>
        <source>退出 Kavelo</source>
        <translation>Exit Kavelo</translation>
    </message>
    <message>
        <source>长截图…</source>
        <translation>Scrolling capture...</translation>
    </message>
    <message>
        <source>（未启用）</source>
        <translation> (not active)</translation>
    </message>
</context>
<context>
    <name>WindowPicker</name>
    <message>
        <source>刷新</source>
        <translation>Refresh</translation>
    </message>
    <message>
        <source>取消</source>
        <translation>Cancel</translation>
    </message>
    <message>
        <source>截图</source>
        <translation>Capture</translation>
    </message>
    <message>
        <source>搜索窗口标题…</source>
        <translation>Search window titles…</translation>
    </message>
    <message>
        <source>选择窗口后会将其切到前台，再截取当前可见范围。</source>
        <translation>The chosen window is brought to the front, then its visible area is captured.</translation>
    </message>
    <message>
        <source>选择窗口截图</source>
        <translation>Choose a window to capture</translation>
    </message>
</context>
</TS>
