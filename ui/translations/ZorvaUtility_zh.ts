<?xml version="1.0" encoding="utf-8"?>
<!DOCTYPE TS>
<TS version="2.1">
<context>
    <name>SettingVersionCheckWidget</name>
    <message>
        <source>SettingCurrentVersionWidget</source>
        <translation></translation>
    </message>
</context>
<context>
    <name>ZorvaStringConstant</name>
    <!-- Alarm and message names -->
    <message>
        <source>ALARM_NAME_DEVICE_OFFLINE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备离线</translation>
    </message>
    <message>
        <source>ALARM_NAME_DISK_ABNORMAL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>硬盘异常</translation>
    </message>
    <message>
        <source>ALARM_NAME_DISK_FULL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>硬盘满</translation>
    </message>
    <message>
        <source>ALARM_NAME_DISK_MISSING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>无硬盘</translation>
    </message>
    <message>
        <source>ALARM_NAME_FACE_DETECTION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>人脸检测</translation>
    </message>
    <message>
        <source>ALARM_NAME_INSUFFICIENT_QUOTA</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>配额不足</translation>
    </message>
    <message>
        <source>ALARM_NAME_INTRUSION_DETECTION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>区域入侵</translation>
    </message>
    <message>
        <source>ALARM_NAME_LINE_DETECTION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>越界检测</translation>
    </message>
    <message>
        <source>ALARM_NAME_RAID_ALL_SPARE_DISK_ABNORMAL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>阵列全部热备盘异常</translation>
    </message>
    <message>
        <source>ALARM_NAME_RAID_DEGRADE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>阵列降级</translation>
    </message>
    <message>
        <source>ALARM_NAME_RAID_DISK_ABNORMAL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>阵列硬盘异常</translation>
    </message>
    <message>
        <source>ALARM_NAME_RAID_INVALID</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>阵列失效</translation>
    </message>
    <message>
        <source>ALARM_NAME_RAID_SPARE_DISK_ABNORMAL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>阵列热备盘异常</translation>
    </message>
    <message>
        <source>ALARM_NAME_SERVER_BUSY</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>服务器繁忙</translation>
    </message>
    <message>
        <source>ALARM_NAME_SERVER_OFFLINE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>服务器离线</translation>
    </message>
    <message>
        <source>ALARM_NAME_VIDEO_LOSS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>视频丢失</translation>
    </message>
    <message>
        <source>ALARM_NAME_VIDEO_MOTION_DETECTION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>移动侦测</translation>
    </message>
    <message>
        <source>ALARM_NAME_VIDEO_OCCLUSION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>视频遮挡</translation>
    </message>
    <message>
        <source>MESSAGE_BELONG_DEVICE_TYPE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>所属设备类型</translation>
    </message>
    <message>
        <source>MESSAGE_LIST_ALARM_TIME</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>报警时间</translation>
    </message>
    <message>
        <source>MESSAGE_LIST_BELONG_PROJECT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>所属项目</translation>
    </message>
    <message>
        <source>MESSAGE_LIST_BELONG_SYSTEM</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>所属系统</translation>
    </message>
    <message>
        <source>MESSAGE_LIST_CHECK_RECORD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>查看录像</translation>
    </message>
    <message>
        <source>MESSAGE_LIST_DETAILED_INFO</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>详细信息</translation>
    </message>
    <message>
        <source>MESSAGE_LIST_MESSAGE_STATUS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>消息状态</translation>
    </message>
    <message>
        <source>MESSAGE_LIST_MESSAGE_TYPE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>消息类型</translation>
    </message>
    <message>
        <source>MESSAGE_LIST_NO_LOG</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>暂无消息</translation>
    </message>
    <message>
        <source>MESSAGE_LIST_NO_RESULT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>没有符合条件的消息</translation>
    </message>
    <message>
        <source>MESSAGE_LIST_NO_UNREAD_LOG</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>暂无未读消息</translation>
    </message>
    <message>
        <source>MESSAGE_LIST_OPERATION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>操作</translation>
    </message>
    <message>
        <source>MESSAGE_LIST_SELECT_LOG_HINT</source>
        <translation>请先选择消息</translation>
    </message>
    <message>
        <source>MESSAGE_MANAGE_CENTER_SERVER</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>管理中心服务器</translation>
    </message>
    <message>
        <source>MESSAGE_MANAGE_REPORT_PORT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>消息上报端口</translation>
    </message>
    <message>
        <source>MESSAGE_MONITOR_DEVICE_INFO</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>监控设备信息</translation>
    </message>
    <message>
        <source>MESSAGE_NO_UNION_RECORD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>没有关联录像</translation>
    </message>
    <message>
        <source>MESSAGE_OPERATION_FAILED</source>
        <translation>网络异常，操作失败</translation>
    </message>
    <message>
        <source>MESSAGE_READ</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>已读</translation>
    </message>
    <message>
        <source>MESSAGE_SERVER_INFO</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>服务器信息</translation>
    </message>
    <message>
        <source>MESSAGE_SUBSCRIBE_SAVE_FAIL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>订阅保存失败</translation>
    </message>
    <message>
        <source>MESSAGE_SUBSCRIBE_SAVE_SUCCESS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>订阅保存成功</translation>
    </message>
    <message>
        <source>MESSAGE_SYSTEM_TYPE_CUSTOM_CONTROL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>自定义控制系统</translation>
    </message>
    <message>
        <source>MESSAGE_SYSTEM_TYPE_MONITOR</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>视频监控系统</translation>
    </message>
    <message>
        <source>MESSAGE_SYSTEM_TYPE_NETWORK</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>网络系统</translation>
    </message>
    <message>
        <source>MESSAGE_TYPE_DEVICE_OFFLINE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备离线</translation>
    </message>
    <message>
        <source>MESSAGE_TYPE_DISK_ABNORMAL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>硬盘异常</translation>
    </message>
    <message>
        <source>MESSAGE_TYPE_DISK_FULL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>硬盘满</translation>
    </message>
    <message>
        <source>MESSAGE_TYPE_DISK_MISSING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>无硬盘</translation>
    </message>
    <message>
        <source>MESSAGE_TYPE_MOTION_DETECTION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>移动侦测</translation>
    </message>
    <message>
        <source>MESSAGE_TYPE_VIDEO_LOSS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>视频丢失</translation>
    </message>
    <message>
        <source>MESSAGE_TYPE_VIDEO_OCCLUSION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>视频遮挡</translation>
    </message>
    <message>
        <source>MESSAGE_UNREAD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>未读</translation>
    </message>
    <message>
        <source>MESSAGE_VIDEO_POINT_ALARM</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>监控点报警</translation>
    </message>
    <message>
        <source>MESSAGE_VIDEO_POINT_INFO</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>监控点信息</translation>
    </message>
    <message>
        <source>MESSAGE_VIDEO_REPLAY</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>重新播放</translation>
    </message>
    <!-- Tree, preview, playback, project and enterprise -->
    <message>
        <source>ALBUM_BUTTON</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>相册</translation>
    </message>
    <message>
        <source>CONFIGURE_BUTTON</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>配置</translation>
    </message>
    <message>
        <source>CONFIRM_CLOSE_ALL_DEV_TEXT</source>
        <translation>确定要关闭全部预览画面吗？</translation>
    </message>
    <message>
        <source>CURRENT_STORAGE_POSITION_TEXT</source>
        <translation>当前回放存储位置:</translation>
    </message>
    <message>
        <source>DEVICE_ACCESS_PORT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备接入端口</translation>
    </message>
    <message>
        <source>DEVICE_ACCESS_SERVER</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备接入服务器</translation>
    </message>
    <message>
        <source>ENTERPRISE_DOMAIN_NAME</source>
        <translation>域名:</translation>
    </message>
    <message>
        <source>ENTERPRISE_EMPTY_NAME</source>
        <translation>请选择企业和项目</translation>
    </message>
    <message>
        <source>ENTERPRISE_EMPTY_TIPS</source>
        <translation>企业不存在，请重新选择。</translation>
    </message>
    <message>
        <source>ENTERPRISE_NUMBER</source>
        <translation>企业（%1）</translation>
    </message>
    <message>
        <source>LIST_PAGE_CONTROL_NUM_PERPAGE</source>
        <translation>%1条/页</translation>
    </message>
    <message>
        <source>LIST_PAGE_CONTROL_SELECTED_NUM_TIPS</source>
        <translation>共计%1条 第%2/%3页  已选：%4</translation>
    </message>
    <message>
        <source>OSD_SETTING_NO_CONNECTED_NVR_CHANNEL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>该通道未连接设备</translation>
    </message>
    <message>
        <source>PLAYBACK_BUTTON</source>
        <translation>回放</translation>
    </message>
    <message>
        <source>PLAYBACK_MAXIMUM_TOAST</source>
        <translation>最多回放%1个监控通道</translation>
    </message>
    <message>
        <source>PLAYBACK_NVR_CHANNEL_INFO_PREFIX</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>通道</translation>
    </message>
    <message>
        <source>PLAYBACK_SELECT_NO_DEVICE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>请选择监控点</translation>
    </message>
    <message>
        <source>PLAYBACK_SELECT_NO_TYPE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>请选择录像类型</translation>
    </message>
    <message>
        <source>PREVIEW_ALL_DEVICE_ACT_TEXT</source>
        <translation>打开监控区域全部预览</translation>
    </message>
    <message>
        <source>PREVIEW_ALREADY_CLOSE</source>
        <translation>已经关闭了</translation>
    </message>
    <message>
        <source>PREVIEW_ALREADY_OPEN</source>
        <translation>已经打开了</translation>
    </message>
    <message>
        <source>PREVIEW_BUTTON</source>
        <translation>预览</translation>
    </message>
    <message>
        <source>PREVIEW_DEVICE_ACT_TEXT</source>
        <translation>打开预览</translation>
    </message>
    <message>
        <source>PREVIEW_INCOMPLETETOOL_TOAST</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>窗口太小，工具栏显示不全</translation>
    </message>
    <message>
        <source>PREVIEW_MAXIMUM_TOAST</source>
        <translation>最多预览%1个画面</translation>
    </message>
    <message>
        <source>PROJECT_BALANCE_RECHARGE_FAILD</source>
        <translation>未查到充值信息</translation>
    </message>
    <message>
        <source>PROJECT_BALANCE_RECHARGE_SUCCESS</source>
        <translation>充值成功，感谢使用</translation>
    </message>
    <message>
        <source>PROJECT_EMPTY_TIPS</source>
        <translation>项目不存在，请重新选择。</translation>
    </message>
    <message>
        <source>PROJECT_LIST_REFRESH_TIP</source>
        <translation>刷新项目会停止回放，确定要刷新吗？</translation>
    </message>
    <message>
        <source>PROJECT_LIST_REFRESH_TITLE</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>SETTING_IMAGE_OPERATION_FAILED</source>
        <translation>操作失败</translation>
    </message>
    <message>
        <source>SETTING_IMAGE_TIMELINE_SWITCH</source>
        <translation>切换</translation>
    </message>
    <message>
        <source>STOP_ALL_DEVICE_ACT_TEXT</source>
        <translation>关闭监控区域全部预览</translation>
    </message>
    <message>
        <source>STOP_DEVICE_ACT_TEXT</source>
        <translation>关闭预览</translation>
    </message>
    <message>
        <source>STORAGE_NVR_TEXT</source>
        <translation>存储位置%1 : </translation>
    </message>
    <message>
        <source>STREAM_MEDIA_PORT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>流媒体端口</translation>
    </message>
    <message>
        <source>STREAM_MEDIA_SERVER</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>流媒体服务器</translation>
    </message>
    <message>
        <source>TVWALL_BUTTON</source>
        <translation>电视墙</translation>
    </message>
    <!-- Tour groups -->
    <message>
        <source>TOUR_GROUP_COPY_GROUP_ACT_TEXT</source>
        <translation>复制</translation>
    </message>
    <message>
        <source>TOUR_GROUP_COPY_NAME_SUFFIX_TEXT</source>
        <translation>的副本</translation>
    </message>
    <message>
        <source>TOUR_GROUP_DELETE_CONFIRM_TIPS</source>
        <translation>确定删除“%1”吗？</translation>
    </message>
    <message>
        <source>TOUR_GROUP_DELETE_GROUP_ACT_TEXT</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>TOUR_GROUP_DELETE_SUCCESS</source>
        <translation>删除成功</translation>
    </message>
    <message>
        <source>TOUR_GROUP_EDIT_GROUP_ACT_TEXT</source>
        <translation>编辑</translation>
    </message>
    <message>
        <source>TOUR_GROUP_INFO_DETAIL_AVAILABLE_NUM</source>
        <translation>可选监控点（%1）</translation>
    </message>
    <message>
        <source>TOUR_GROUP_INFO_DETAIL_DEV_NUM</source>
        <translation>轮巡分组内的监控点（%1）</translation>
    </message>
    <message>
        <source>TOUR_GROUP_INFO_DETAIL_INTERVAL</source>
        <translation>轮巡时间间隔：%1秒</translation>
    </message>
    <message>
        <source>TOUR_GROUP_INFO_DETAIL_WIN_NUM</source>
        <translation>画面数：%1画面</translation>
    </message>
    <message>
        <source>TOUR_GROUP_INFO_HEADER_DEVICE</source>
        <translation>监控点名称</translation>
    </message>
    <message>
        <source>TOUR_GROUP_INFO_HEADER_ORDER</source>
        <translation>顺序</translation>
    </message>
    <message>
        <source>TOUR_GROUP_INFO_HEADER_PROJECT</source>
        <translation>所属项目</translation>
    </message>
    <message>
        <source>TOUR_GROUP_INFO_HEADER_REGION</source>
        <translation>所属区域</translation>
    </message>
    <message>
        <source>TOUR_GROUP_SAVE_FAILED</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>保存失败</translation>
    </message>
    <message>
        <source>TOUR_GROUP_SAVE_SUCCESS</source>
        <translation>保存成功</translation>
    </message>
    <message>
        <source>TOUR_ROUND_BUTTON</source>
        <translation>轮巡</translation>
    </message>
    <!-- Clip download and upload -->
    <message>
        <source>VIDEO_DOWNLOADING_NUM_TEXT</source>
        <translation>正在下载(%1)</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_ACCEPT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_DELETE_CANCEL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>取消</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_DELETE_DOWNLOADING_TASK_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定删除全部正在下载的任务吗？</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_DELETE_FAIL_TASK_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定删除全部下载失败的任务吗？</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_DELETE_HISTORY_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定删除全部下载记录吗？</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_DELETE_KNOWN</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>知道了</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_DELETE_TASK_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定删除该下载任务吗？</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_DELETE_TOAST</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>删除成功</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_FAILED_NUM_TEXT</source>
        <translation>下载失败(%1)</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_FAILED_TOO_MANY_REQ</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载请求过多，请稍后重试</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_MODE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载模式</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_OPEN_FILE_PATH</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>打开文件夹</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_PROCESS_TEXT</source>
        <translation>正在下载...(%1%)</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_REJECT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>取消</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_RETRTY</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>重试</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_STATUS_COMPELTE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>已完成</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_STATUS_DOWNLOADING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载中</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_STATUS_ERROR</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载出错</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_STATUS_FAIL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_STATUS_STOP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>已暂停</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_STATUS_SUCCESS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载成功</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_STATUS_WAIT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>等待下载</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_SUBMIT_FAIL_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载任务提交失败，请稍后重试</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_SUBMIT_FAIL_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_SUBMIT_FULL_TEXT</source>
        <translation>下载队列已达%1个文件，请等待下载任务完成，或清理下载中的任务。</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_SUBMIT_FULL_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载队列已满</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_SUCCESS_NUM_TEXT</source>
        <translation>下载成功(%1)</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_TITLE_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载列表</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_TO</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载到</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_TOOLTIP_DELETE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>删除</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_TOOLTIP_DOWNLOAD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_TOOLTIP_STOP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>暂停</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_WARNING_ACCEPT_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_WARNING_DIALOG_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载录像前请先选择下载模式和下载位置</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_WARNING_REJECT_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>取消</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_WARNING_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>剪辑时长最多为1小时，请缩短剪辑时长</translation>
    </message>
    <message>
        <source>VIDEO_DOWNLOAD_WARNING_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>提示</translation>
    </message>
    <message>
        <source>VIDEO_EDIT_DOWNLOAD_MODE</source>
        <translation>剪辑文件下载模式</translation>
    </message>
    <message>
        <source>VIDEO_EDIT_DOWNLOAD_TO</source>
        <translation>剪辑文件下载位置</translation>
    </message>
    <message>
        <source>VIDEO_UPLOAD_SERVER_NO_RESPONSE</source>
        <translation>服务器无响应</translation>
    </message>
    <message>
        <source>VIDEO_UPLOAD_SERVER_PATH_REQUIRED</source>
        <translation>服务器地址必填</translation>
    </message>
    <message>
        <source>VIDEO_UPLOAD_SERVER_USERNAME_OR_PWD_ERROR</source>
        <translation>用户名和密码错误</translation>
    </message>
    <message>
        <source>VIDEO_UPLOAD_SERVER_USERNAME_OR_PWD_REQUIRED</source>
        <translation>请输入用户名和密码</translation>
    </message>
    <!-- Account screens -->
    <message>
        <source>ZORVAAPP_ACCOUNT_ACCOUNT_HOLDER_TEXT</source>
        <translation>用户名</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_ALIAS_TOO_LONG</source>
        <translation>账号别名过长，最多为64位字符</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_AUTO_LOGIN</source>
        <translation>正在登录，请稍后....</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_FORGETPASSWORD_LOGIN</source>
        <translation>修改成功，登录中....</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_GET_VERIFY_CODE</source>
        <translation>获取验证码</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_INPUT_ILLEGAL_CHARACTER</source>
        <translation>输入含有非法字符</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_INVALID_LOGIN_TIME</source>
        <translation>您的账号在当前时段内无权限访问</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_LOGIN</source>
        <translation>登录</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_LOGINING</source>
        <translation>登录中......</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_LOGIN_BUT_OVER_LIMIT</source>
        <translation>您已成功登录，另有1台电脑客户端上的账号被自动登出。
同个账号允许在%1台电脑客户端上同时登录。</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_LOGIN_EXPIRE</source>
        <translation>token过期，请重新登录</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_LOGIN_FAILD</source>
        <translation>登录失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_LOGIN_TITLE</source>
        <translation>欢迎登录Quendra ID</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_LOGOUT</source>
        <translation>退出登录</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_LOGOUT_BY_CLIENT_LIMIT</source>
        <translation>您已被自动登出。因为当前同时登录用户数已达上限，同个账号允许在%1台电脑客户端上同时登录。</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_MANAGEMENT</source>
        <translation>管理Quendra ID</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_MANAGEMENT_CANCEL</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_MANAGEMENT_DELETE</source>
        <translation>删除</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_MANAGEMENT_DELETE_WARNING</source>
        <translation>确定删除账号？</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_MANAGEMENT_FMT</source>
        <translation>共%1个</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_MODIFY_PASSWORD</source>
        <translation>修改密码</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_LOGIN</source>
        <translation>密码修改成功，登录中....</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_MODIFYING</source>
        <translation>修改中......</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_OK</source>
        <translation>保存</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_ORIGIN_PWD_ERROR</source>
        <translation>原密码错误</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_RESULT_FAILD</source>
        <translation>修改密码失败，请重试</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_RESULT_SUCCEED</source>
        <translation>修改密码成功</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_MODIFY_PASSWORD_TITLE</source>
        <translation>修改密码</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_PASSWORD_LEVEL_STR_NORMAL</source>
        <translation>中</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_PASSWORD_LEVEL_STR_STRONG</source>
        <translation>强</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_PASSWORD_LEVEL_STR_WEAK</source>
        <translation>弱</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_PASSWORD_NOT_MATCH</source>
        <translation>两次密码不一致</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_PERMISSION_UPDATE</source>
        <translation>您的权限已更新，请重新登录</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_PLEASE_LOGIN</source>
        <translation>请登录</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_REGET_VERIFY_CODE</source>
        <translation>重新获取</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_REGISTER</source>
        <translation>注册</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_REGISTER_CREATING</source>
        <translation>创建中......</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_REGISTER_INFO_EMAIL</source>
        <translation>我们已经发送了验证码到您的邮箱</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_REGISTER_INFO_PHONE</source>
        <translation>我们已经发送了验证码到您的手机</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_REGISTER_PHONE_NUMBER_ERROR</source>
        <translation>请填写正确的手机号作为Quendra ID</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_REGISTER_TITLE</source>
        <translation>注册Quendra ID</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_RESET_PASSWORD_OK</source>
        <translation>确定</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_RESET_PASSWORD_RESETING</source>
        <translation>重置中......</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_RESET_PASSWORD_TITLE</source>
        <translation>忘记密码</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_RIGISTER_LOGIN</source>
        <translation>创建成功，登录中....</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_SET_ALIAS_TITLE</source>
        <translation>添加描述</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_SKIP_TITLE</source>
        <translation>跳过</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_SUB_ACCOUNT_ILLEGAL</source>
        <translation>请输入正确的子账号</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_UPDATE_FAILED</source>
        <translation>账号信息更新失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_ACCOUNT_UPDATE_SUCCEED</source>
        <translation>账号信息更新成功</translation>
    </message>
    <!-- Cloud storage -->
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>云存储</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DEVICE_ERROR</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备异常，无法获取云存储信息</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOADING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载中</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_CLEAR_CANCEL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>取消</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_CLEAR_OK</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>清空</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_CLEAR_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定清空全部下载记录吗？</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_CLEAR_TEXT2</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定清空全部下载失败的任务吗？</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_CLEAR_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>清空下载列表</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_DELETE_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定删除该云录像下载任务吗？</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_DELETE_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>删除下载任务</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_DELETE_TOAST</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>删除成功</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_FAILED</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_FAILED_NUM</source>
        <translation>下载失败(%1)</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_NUM</source>
        <translation>正在下载(%1)</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_STOP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>已暂停</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_SUBMIT_FAIL_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>云录像下载任务提交失败，请稍后重试</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_SUBMIT_FAIL_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_SUBMIT_FULL_TEXT</source>
        <translation>下载队列已达%1个文件，请减少所选的录像个数</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_SUBMIT_FULL_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载队列已满</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_SUCCESS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载成功</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_TOOLTIP_DELETE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>删除</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_TOOLTIP_DOWNLOAD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_TOOLTIP_RETRY</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>重试</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_DOWNLOAD_TOOLTIP_STOP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>暂停</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_EXPIRED</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>已过期</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_FOLD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>收起</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_LOAD_INFO</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>正在加载云存储信息</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_LOAD_INFO_FAILD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>云存储信息加载失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_NOT_DOWNLOAD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>未下载</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_NO_RECORD_TODAY</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>当天没有云录像</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_PLAY_JUMP_TO</source>
        <translation>跳转到</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_PROBATION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>试用中</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_RECORD_BATCH_DELETE_TEXT1</source>
        <translation>确认删除%1个云录像吗？删除操作不可撤销。</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_RECORD_BATCH_DELETE_TEXT2</source>
        <translation> %1个云录像正在下载，无法删除。</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_RECORD_BATCH_DELETE_TEXT3</source>
        <translation>%1个云录像正在下载，无法删除。确认删除另外%2个云录像吗？删除操作不可撤销。</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>删除</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_CANCEL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>取消</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_FAILED_NUM</source>
        <translation>%1个云录像未能删除</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_KNOWN</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>知道了</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_OK</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>删除</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_SUCCESS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>云录像删除成功</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确认删除该云录像吗？删除操作不可撤销。</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_RECORD_DELETE_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>删除云录像</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_RECORD_DOWNLOAD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下载</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_SELECTED_RECORD_NUM</source>
        <translation>已选中%1个文件</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_START_ENABLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>立即开通</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_START_PAY</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>立即购买</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_START_PROBATION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>免费试用</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_START_PROLONG_USING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>延长使用</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_START_RENEW</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>立即续费</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_STATE_EXPIRED</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>已过期</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_STATE_INFO_EXPIRED</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>云存储服务已过期，续费后可继续使用</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_STATE_INFO_PAUSE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>云存储服务已暂停</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_STATE_INFO_PROBATION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>云存储服务试用中</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_STATE_INFO_UNPROBATION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>可免费试用云存储服务</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_STATE_INFO_UNUSE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>未开通云存储服务</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_STATE_INFO_USING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>云存储服务使用中</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_STATE_PAUSE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>已暂停</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_STATE_PROBATION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>试用中</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_STATE_REMAINING</source>
        <translation>云存储剩余%1天过期</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_STATE_UNPROBATION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>未试用</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_STATE_UNUSE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>未开通</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_STATE_USING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>使用中</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_TEXT_DEADLINE</source>
        <translation>%1到期</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_TIME_OUT_ERROR_MSG</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>请求超时，请稍后重试</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_TITLE_AVAILABEL_SERVICE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>可用服务</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_TITLE_INFO_CLOUD_STORAGE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>云存储信息</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_TITLE_INFO_PAYFEE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>付费信息</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_TITLE_INFO_SETTING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>云存储设置</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_UNFOLD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>展开</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_UNPAID</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>未付费</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_UNPROBATION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>未试用</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_UNUSE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>未开通</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_USING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>使用中</translation>
    </message>
    <message>
        <source>ZORVAAPP_CLOUD_STORAGE_WAITING_DOWNLOAD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>等待下载</translation>
    </message>
    <!-- Device groups and devices -->
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_ADD_CHILD_GROUP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>添加子分组</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_ADD_GROUP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>添加分组</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_CELL_NUM_LIMIT_TOAST</source>
        <translation>最多预览64个画面</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_CHOOSE_NUM</source>
        <translation>已选择%1个</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_DEFAULT_GROUP_NAME</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>新建分组</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_DELETE_GROUP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>删除分组</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_DELETE_GROUP_CANCEL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>取消</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_DELETE_GROUP_CONTENT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>删除分组后，分组内的设备将移出该分组，确定删除吗？</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_DELETE_GROUP_FAIL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>删除分组失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_DELETE_GROUP_OK</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>删除</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_DELETE_GROUP_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>删除分组</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_DEVIC_NOT_IN_GROUP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备不在分组中</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_GROUP_LEVEL_TOO_DEEP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>分组层级过深，无法继续添加</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_MANAGE_GROUP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>管理分组</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_MOVE_FAIL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>移动失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_MOVE_OUT_GROUP_TOAST</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>已移出分组</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_MOVE_TO_SON</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>不能移动到自己的子分组</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_PLAY_ALL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>全部播放</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_RENAME_GROUP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>重命名分组</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_RENAME_GROUP_FAIL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>重命名分组失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_GROUP_STOP_ALL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>全部停止</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_NOT_CONNECT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备未连接</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_NOT_ONLINE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备不在线</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_TYPE_DECODER</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>解码器</translation>
    </message>
    <message>
        <source>ZORVAAPP_DEVICE_TYPE_UNKNOWN</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>未知设备</translation>
    </message>
    <!-- Video encryption -->
    <message>
        <source>ZORVAAPP_ENCRYPT_BATCH_OPEN_ENCRYPT_TIP</source>
        <translation>%1台设备未开启视频加密，开启后查看视频图片时需要验证密码。\n是否立即开启？</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_BUTTON_CANCEL_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>取消</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_BUTTON_CANCEL_TEXT2</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>暂不开启</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_BUTTON_OK_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_CLOSE_ENCRYPT_TIP</source>
        <translation>关闭视频加密功能会降低摄像头的安全性。如果确定要关闭，请输入密\n码：</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_CLOSE_ENCRYPT_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>关闭视频加密</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_ENTER_PASSWORD_PWD_CHANGED_TIP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备密码已修改，请输入新密码</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_ENTER_PASSWORD_TITLE</source>
        <translation>输入密码</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_ENTER_PASSWORD_VERIFY_ONE_TIP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>视频已加密，请输入设备密码</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_OPEN_ENCRYPT_TIP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>开启视频加密后，查看视频图片时需要验证密码</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_OPEN_ENCRYPT_TIP2</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>是否立即开启视频加密？</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_OPEN_ENCRYPT_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>开启视频加密</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_OPEN_SUCCESS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>视频加密开启成功</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_SET_PASSWORD_TIP</source>
        <translation>%1个设备未设置密码，请先设置密码再开启视频加密：</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_SET_PASSWORD_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设置密码</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_SINGLE_OPEN_ENCRYPT_TIP</source>
        <translation>设备未开启视频加密，开启后查看视频图片时需要验证密码。\n是否立即开启？</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENCRYPT_SINGLE_SET_PASSWORD_TIP</source>
        <translation>设备未开启视频加密，开启后查看视频图片时需要验证密码。\n如需开启视频加密，请设置密码：</translation>
    </message>
    <!-- Fisheye -->
    <message>
        <source>ZORVAAPP_FISHEYE_DISPLAY_180D_NAME</source>
        <translation>180°全景</translation>
    </message>
    <message>
        <source>ZORVAAPP_FISHEYE_DISPLAY_360D_NAME</source>
        <translation>环状全景</translation>
    </message>
    <message>
        <source>ZORVAAPP_FISHEYE_DISPLAY_4SCREEN_NAME</source>
        <translation>四分屏</translation>
    </message>
    <message>
        <source>ZORVAAPP_FISHEYE_DISPLAY_EXPAND_NAME</source>
        <translation>全景拉伸</translation>
    </message>
    <message>
        <source>ZORVAAPP_FISHEYE_DISPLAY_ORIGIN_NAME</source>
        <translation>原图</translation>
    </message>
    <message>
        <source>ZORVAAPP_FISHEYE_GPAPHICS_CARD_NOT_SUPPORT_CRUISE</source>
        <translation>当前显卡不支持OpenGL2.0，无法使用巡航功能，请尝试：\n1. 更新显卡驱动。\n2. 切换显卡。</translation>
    </message>
    <message>
        <source>ZORVAAPP_FISHEYE_GPAPHICS_CARD_NOT_SUPPORT_FISHEYE</source>
        <translation>当前显卡不支持OpenGL2.0，无法使用全景模式，请尝试：\n1. 更新显卡驱动。\n2. 切换显卡。</translation>
    </message>
    <message>
        <source>ZORVAAPP_FISHEYE_MODE_DESK_NAME</source>
        <translation>桌面</translation>
    </message>
    <message>
        <source>ZORVAAPP_FISHEYE_MODE_TOP_NAME</source>
        <translation>吸顶</translation>
    </message>
    <message>
        <source>ZORVAAPP_FISHEYE_MODE_WALL_NAME</source>
        <translation>壁挂</translation>
    </message>
    <message>
        <source>ZORVAAPP_FISHEYE_TIP_CANCEL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>取消</translation>
    </message>
    <message>
        <source>ZORVAAPP_FISHEYE_TIP_OK</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定</translation>
    </message>
    <message>
        <source>ZORVAAPP_FISHEYE_TIP_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>提示</translation>
    </message>
    <message>
        <source>ZORVAAPP_FISHEYE_XP_CRUISE_WARNING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>当前系统不支持巡航功能</translation>
    </message>
    <message>
        <source>ZORVAAPP_FISHEYE_XP_WARNING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>当前系统不支持全景模式</translation>
    </message>
    <!-- PTZ, presets, tours and park -->
    <message>
        <source>ZORVAAPP_ADD_PTZTOUR_MAX_NUM_HINT</source>
        <translation>无法添加，巡航路径数量已达上限。</translation>
    </message>
    <message>
        <source>ZORVAAPP_ADD_PTZTOUR_NO_PRESET_HINT</source>
        <translation>请先添加预置点，再添加巡航路径。</translation>
    </message>
    <message>
        <source>ZORVAAPP_ADD_PTZTOUR_TITLE</source>
        <translation>添加巡航路径</translation>
    </message>
    <message>
        <source>ZORVAAPP_BUTTON_PARK_TOOLTIP</source>
        <translation>点击关闭守望
正在守望“%1”</translation>
    </message>
    <message>
        <source>ZORVAAPP_DISABLE_PARK</source>
        <translation>关闭守望</translation>
    </message>
    <message>
        <source>ZORVAAPP_ENABLE_PARK</source>
        <translation>开启守望</translation>
    </message>
    <message>
        <source>ZORVAAPP_MODIFY_PTZTOUR_TITLE</source>
        <translation>修改巡航路径</translation>
    </message>
    <message>
        <source>ZORVAAPP_MOTOR_CONTROL_ADD_PRESET_POINT_FAILED</source>
        <translation>添加失败，请等待云台复位完成再操作</translation>
    </message>
    <message>
        <source>ZORVAAPP_MOTOR_CONTROL_GO_TO_PRESET_POINT_FAILED</source>
        <translation>调用失败，请等待云台复位完成再操作</translation>
    </message>
    <message>
        <source>ZORVAAPP_MOTOR_CONTROL_IS_RESETTING</source>
        <translation>云台正在复位</translation>
    </message>
    <message>
        <source>ZORVAAPP_MOTOR_CONTROL_MODE_CLOSED</source>
        <translation>云台模式已退出</translation>
    </message>
    <message>
        <source>ZORVAAPP_MOTOR_CONTROL_MOVE_FAILED</source>
        <translation>移动失败，请等待云台复位完成再操作</translation>
    </message>
    <message>
        <source>ZORVAAPP_MOTOR_CONTROL_PRESET</source>
        <translation>预置点</translation>
    </message>
    <message>
        <source>ZORVAAPP_MOTOR_CONTROL_PRESET_POINT_LOAD_FAILED</source>
        <translation>加载失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_MOTOR_CONTROL_PRESET_POINT_NONE</source>
        <translation>无预置点</translation>
    </message>
    <message>
        <source>ZORVAAPP_MOTOR_CONTROL_RENAME_PRESET_POINT_FAILED</source>
        <translation>修改失败，请等待云台复位完成再操作</translation>
    </message>
    <message>
        <source>ZORVAAPP_MOTOR_CONTROL_TOUR</source>
        <translation>巡航扫描</translation>
    </message>
    <message>
        <source>ZORVAAPP_PARK_FOR_PRESET</source>
        <translation>守望预置点</translation>
    </message>
    <message>
        <source>ZORVAAPP_PARK_FOR_TOUR</source>
        <translation>守望巡航扫描</translation>
    </message>
    <message>
        <source>ZORVAAPP_PRESET_DEFAULT_NAME_FMT</source>
        <translation>预置点%1</translation>
    </message>
    <message>
        <source>ZORVAAPP_SET_PARK_CONFIG</source>
        <translation>设置守望</translation>
    </message>
    <!-- Play, preview and playback -->
    <message>
        <source>ZORVAAPP_PLAYBACK_LIMIT_TIME_OVER</source>
        <translation>您本次观看时长已达到%1分钟的限制，您可以联系管理员取消限制</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_FAILD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>播放失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_FILE_TYPE_MOTION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>移动侦测录像</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_FILE_TYPE_TIMING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>定时录像</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_LOADING_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>加载中...</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_MEMORY_REACH_LIMIT_CONTENT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>内存占用已达上限，请关闭部分画面后重试</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_MEMORY_REACH_LIMIT_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>内存不足</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_NO_STREAM_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>无视频流</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_PICTURE</source>
        <translation>画面</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_PLAY_ALL_DEVICE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>播放全部设备</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_PLAY_ALL_NVR_CHANNEL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>播放全部通道</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_PREVIEW_EXIST</source>
        <translation>已经在这里播放了</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_QUALITY_CHANGE_HD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>已切换为高清</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_QUALITY_CHANGE_VGA</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>已切换为标清</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_QUALITY_HD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>高清</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_QUALITY_VGA</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>标清</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_RECORD_CLOUD_RECORD_TOAST</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>云录像不支持本地录像</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_RECORD_END_WITH_FULL_DISK</source>
        <translation>电脑存储空间不足，自动保存录像</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_RECORD_FULL_DISK</source>
        <translation>电脑存储空间不足，无法录像</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_RECORD_TOO_SHORT</source>
        <translation>录像时间太短</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_RECORD_UNKNOWN_FAILURE</source>
        <translation>录像失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_RECORD_UNSUPPORT_FORMAT</source>
        <translation>此视频格式不支持录像</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_SEARCH_FAIL_REASON_FAIL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>录像查询失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_SEARCH_FAIL_REASON_STORAGE_ERROR1</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>存储设备异常，无法查询录像</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_SEARCH_FAIL_REASON_STORAGE_ERROR2</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>存储介质异常，无法查询录像</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_SEARCH_FAIL_REASON_TOO_MANY_CLIENT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>回放用户数已达上限</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_SEARCH_FAIL_REASON_UNKONWN</source>
        <translation>未知错误 %1</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_SEARCH_VIDEO_ERROR_CLOSE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>关闭</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_SEARCH_VIDEO_ERROR_RETRY</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>重试</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_SEARCH_VIDEO_ERROR_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>录像查询失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_SNAPSHOT_FAIL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>截图失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_SNAPSHOT_SUCCESS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>截图成功</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_STOP_ALL_DEVICE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>停止全部设备</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_STOP_ALL_NVR_CHANNEL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>停止全部通道</translation>
    </message>
    <message>
        <source>ZORVAAPP_PLAY_TIME_LIMIT_TEXT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>观看时长已达上限</translation>
    </message>
    <message>
        <source>ZORVAAPP_PREVIEW_LIMIT_TIME_OVER</source>
        <translation>您本次预览时长已达到%1分钟的限制，您可以联系管理员取消限制</translation>
    </message>
    <!-- Settings, export and device password reset -->
    <message>
        <source>ZORVAAPP_SETTING_ADD</source>
        <translation>添加</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_APP_SETTING_TITLE</source>
        <translation>软件设置</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_DOWNLOAD_HEADER_FILE_NAME</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>文件名</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_DOWNLOAD_HEADER_FILE_SIZE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>文件大小</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_DOWNLOAD_HEADER_OPERATION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>操作</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_DOWNLOAD_HEADER_PROGRESS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>进度</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_COUNT_FMT</source>
        <translation>选中了%1个文件</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DEV_NOT_EXIST</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备不存在</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_BEGIN</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>开始导出</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_BUSY</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备忙，请稍后再试</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_CANCEL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>取消导出</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_CANCEL_CONFIRM</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_CANCEL_REJECT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>取消</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_CANCEL_TIP</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定取消导出吗？</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_CANCEL_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>取消导出</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_DELETE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>删除</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_DELETED</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>已删除</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_DELETE_FMT</source>
        <translation>%1%2个导出删除</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_DEVICE_OFFLINE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备离线</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_EXPORTING</source>
        <translation>导出中（%1%）</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_FAIL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>导出失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_FALIED_FMT</source>
        <translation>%1%2个导出失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_OPEN_EXPORT_FOLDER</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>打开导出文件夹</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_PAUSE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>暂停</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_PAUSED</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>已暂停</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_PROGRESS_FMT</source>
        <translation>正在导出（%1/%2）</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_RETRY</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>重试</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_SUCCEED_ALL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>全部导出成功</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_SUCCEED_FMT</source>
        <translation>%1%2个导出成功</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_SUCCESS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>导出成功</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>录像导出</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_UNKNOWN</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>未知错误</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_DOWNLAD_WAITING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>等待导出</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_FILE_MOTION</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>移动侦测录像</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_FILE_TIME</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>定时录像</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_FILE_UNKNOW</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>未知类型</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_HEADER_BEGIN_TIME</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>开始时间</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_HEADER_CHANNEL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>通道</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_HEADER_DEVICE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_HEADER_END_TIME</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>结束时间</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_HEADER_FILE_SIZE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>文件大小</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_HEADER_INDEX</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>序号</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_HEADER_RECORD_TYPE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>录像类型</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_INVALID_END_TIME</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>结束时间无效</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_INVALID_START_TIME</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>开始时间无效</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_INVALID_TIME</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>开始时间不能晚于结束时间</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_MODE_BUTTON_CANCEL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>取消</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_MODE_BUTTON_OK</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_MODE_TITLE_ALL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>导出全部</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_MODE_TITLE_PART</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>导出选中</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_NO_CHANNEL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>请选择通道</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_NO_DEV</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>请选择设备</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_NO_FILE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>请选择要导出的文件</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_NO_SOURCE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>请选择导出来源</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_PATH_ERROR</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>导出路径无效</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_PATH_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>导出路径</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_SIZE_FMT</source>
        <translation>，共%1</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_SOURCE_TYPE_PC</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>电脑</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_EXPORT_SOURCE_TYPE_SD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>SD卡</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_RESET_PWD_DISCLAIMER</source>
        <translation>设备密码直接关系到监控设备的安全性及保密性，在进行密码恢复之前请务必确认您拥有本设备操作及获知设备密码的权限。否则，请您立即停止密码恢复行为，在获取权利人同意后方可继续操作！\r\n\r\n本公司作为设备制造商，仅为客户使用设备之便利而提供设备密码恢复技术，不对因设备的不当保管、密码恢复误操作及当事人对设备的其他不当管理所产生的后果承当责任！</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_RESET_PWD_DISCLAIMER_CLOSE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>关闭</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_RESET_PWD_DISCLAIMER_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>免责声明</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_RESET_PWD_FILL_INFO_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>填写信息</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_RESET_PWD_INPUT_PHONE_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>输入手机号</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_RESET_PWD_NEW_PASSWORD_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设置新密码</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_RESET_PWD_NVR_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>重置录像机密码</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_RESET_PWD_OFFLINE_CANCEL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>取消</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_RESET_PWD_OFFLINE_OK</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确定</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_RESET_PWD_OFFLINE_WARNING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备离线，无法重置密码</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_RESET_PWD_OPERATION_FAIL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>操作失败，请重试</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_RESET_PWD_REMIND_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>温馨提示</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_SAVE_EXTERNAL_DATA_PATH_FAILED</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>存储路径保存失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_SAVE_EXTERNAL_DATA_PATH_SUCCESS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>存储路径保存成功</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_SAVE_SETTING_FAILED</source>
        <translation>保存失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_SAVE_SETTING_SUCCESS</source>
        <translation>保存成功</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_SELECT_PATH</source>
        <translation>请选择文件夹</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_SERVER_SETTING_Confirm</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>确认</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_SERVER_SETTING_FAILD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>服务器设置失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_SERVER_SETTING_INIT_TITLE</source>
        <translation>Quendra Zorva</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_SERVER_SETTING_SAVE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>保存</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_SERVER_SETTING_SAVING</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>保存中......</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_SERVER_SETTING_SUCCESS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>服务器设置成功</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_SERVER_SETTING_TITLE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>服务器设置</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_TEST_SERVER_CONNECT_FAILD</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>服务器连接失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_TEST_SERVER_CONNECT_SUCCESS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>服务器连接成功</translation>
    </message>
    <message>
        <source>ZORVAAPP_SETTING_VERSION_INFO_TITLE</source>
        <translation>QuendraZorva</translation>
    </message>
    <!-- Version check and update -->
    <message>
        <source>ZORVAAPP_CURRENT_VERSION_FMT</source>
        <translation>当前版本: %1</translation>
    </message>
    <message>
        <source>ZORVAAPP_NEWEST_VERSION_FMT</source>
        <translation>最新版本: %1</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_ACTION_CANCEL</source>
        <translation>取消</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_ACTION_CANCEL_DOWNLOAD</source>
        <translation>取消下载</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_ACTION_EXIT</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>退出</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_ACTION_INSTALL</source>
        <translation>安装</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_ACTION_NEXT_TIME</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>下次再说</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_ACTION_NOT_CANCEL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>继续下载</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_ACTION_REDOWNLOAD</source>
        <translation>重新下载</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_ACTION_RETRY</source>
        <translation>重试</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_ACTION_UPDATE_NOW</source>
        <translation>立即升级</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_CANCEL_TIP</source>
        <translation>确认取消下载吗？</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_CHECK_ERROR</source>
        <translation>检查更新失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_DOWNLOADING_FMT</source>
        <translation>正在下载新版本%1%</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_DOWNLOAD_ERROR</source>
        <translation>下载异常</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_DOWNLOAD_FINISH</source>
        <translation>新版本软件下载完成</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_INSTALL_WARNING</source>
        <translation>升级文件不存在，是否重新下载？</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_TIP</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_TITLE_TIPS</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>ZORVAAPP_VERSION_UPDATE_TITLE</source>
        <translation>版本更新</translation>
    </message>
    <!-- Voice call -->
    <message>
        <source>ZORVAAPP_VOICECALL_AUTH_FAILED</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备鉴权失败，通话开启失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_VOICECALL_HOLD_TO_TALK</source>
        <translation>按住说话</translation>
    </message>
    <message>
        <source>ZORVAAPP_VOICECALL_LOADING</source>
        <translation>连线中…</translation>
    </message>
    <message>
        <source>ZORVAAPP_VOICECALL_NETWORK_ERROR</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>网络异常，通话已断开</translation>
    </message>
    <message>
        <source>ZORVAAPP_VOICECALL_NO_MICROPHONE</source>
        <translation>未检测到麦克风，通话开启失败</translation>
    </message>
    <message>
        <source>ZORVAAPP_VOICECALL_OCCUPIED_BY_OTHERS</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>设备正在与其他用户通话</translation>
    </message>
    <message>
        <source>ZORVAAPP_VOICECALL_RELEASE_TO_STOP</source>
        <translation>松开结束</translation>
    </message>
    <!-- Application, window and miscellaneous -->
    <message>
        <source>ZORVAAPP_ALL</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>全部</translation>
    </message>
    <message>
        <source>ZORVAAPP_APP_RUNNING</source>
        <translation>程序正在运行，请不要重复启动</translation>
    </message>
    <message>
        <source>ZORVAAPP_CONFIRM_EXIT</source>
        <translation>确定退出程序吗？</translation>
    </message>
    <message>
        <source>ZORVAAPP_CPU_USAGE_TOOLTIP</source>
        <translation>CPU利用率:%1%</translation>
    </message>
    <message>
        <source>ZORVAAPP_DISTRIBUTED_STORAGE</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>分布式存储</translation>
    </message>
    <message>
        <source>ZORVAAPP_EXIT</source>
        <translation>退出</translation>
    </message>
    <message>
        <source>ZORVAAPP_FONT_NAME</source>
        <translation>微软雅黑</translation>
    </message>
    <message>
        <source>ZORVAAPP_FONT_NAME_FOR_XP</source>
        <translation>宋体</translation>
    </message>
    <message>
        <source>ZORVAAPP_MINIMIZE</source>
        <translation>最小化到托盘</translation>
    </message>
    <message>
        <source>ZORVAAPP_MONTH</source>
        <translation>月</translation>
    </message>
    <message>
        <source>ZORVAAPP_NAME_CN</source>
        <translation>QuendraZorva</translation>
    </message>
    <message>
        <source>ZORVAAPP_NO_OPERATION_AUTHORITY</source>
        <translation>无操作权限</translation>
    </message>
    <message>
        <source>ZORVAAPP_PATH_INVALID_PATH</source>
        <translation>路径不合法，请重新选择路径</translation>
    </message>
    <message>
        <source>ZORVAAPP_PATH_TOO_LONG_ERROR_MESSAGE</source>
        <translation>路径长度超过上限，请重新选择路径</translation>
    </message>
    <message>
        <source>ZORVAAPP_QUIT</source>
        <translation>退出程序</translation>
    </message>
    <message>
        <source>ZORVAAPP_RAM_USAGE_TOOLTIP</source>
        <translation>内存利用率:%1%</translation>
    </message>
    <message>
        <source>ZORVAAPP_SHARE_SOURCE_ID_PREFIX</source>
        <translatorcomment>Worded here after the key: no screen quotes a text for it.</translatorcomment>
        <translation>分享来源：</translation>
    </message>
    <message>
        <source>ZORVAAPP_SYSTEM_SETTING</source>
        <translation>系统设置</translation>
    </message>
    <message>
        <source>ZORVAAPP_TITLE_TIPS</source>
        <translation>提示</translation>
    </message>
    <message>
        <source>ZORVAAPP_TOURROUND_CANCEL_SUSPEND</source>
        <translation>取消停在此页</translation>
    </message>
    <message>
        <source>ZORVAAPP_TOURROUND_EXIT_FULLSCREEN_TOAST</source>
        <translation>ESC 退出全屏</translation>
    </message>
    <message>
        <source>ZORVAAPP_TOURROUND_SUSPEND</source>
        <translation>停在此页</translation>
    </message>
    <message>
        <source>ZORVAAPP_YEAR</source>
        <translation>年</translation>
    </message>
</context>
</TS>
