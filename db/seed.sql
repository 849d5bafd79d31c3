-- Tavrin营销CRM initial data: what a new installation needs to work at once.
-- Load after schema.sql into the same (empty) database.

-- The file is UTF-8 whatever the client's locale says (a client started under
-- LANG=C would otherwise send latin1 and store garbled Chinese).
SET NAMES utf8mb4;

-- ---------------------------------------------------------------------------
-- Code types. ID equals Code (the code list joins on ID, choice lists carry
-- Code); Note is the record field the type feeds; Type 0 = offered by the
-- code-list screens.
INSERT INTO SystemCodeType (ID, Code, Name, Note, Type) VALUES
  (1, 1, '跟进类别', 'FlowupType',    0),
  (2, 2, '客户分类', 'CustomerClass', 0),
  (3, 3, '行业类别', 'IndustryClass', 0),
  (4, 4, '性别',     'Sex',           0),
  (5, 5, '短信帐号', 'SmsAccount',    0),
  (6, 6, '到账银行', 'PayBankCode',   0),
  (7, 7, '知识分类', 'TypeId',        0),
  (8, 8, '产品',     'ProductType',   0);

INSERT INTO SystemCodeInfo (Type, Code, Name, Note) VALUES
  (4, '1', '男', ''),
  (4, '2', '女', '');

-- ---------------------------------------------------------------------------
-- Rights catalogue.
-- Every menu function code except 18 (never used); 27..29 only name audit-log
-- entries.
INSERT INTO FunctionInfo (FunctionCode, FunctionName) VALUES
  ('1',  '客户管理'),
  ('2',  '客户字段'),
  ('3',  '客户类型'),
  ('4',  '客户跟进'),
  ('5',  '跟进字段'),
  ('6',  '跟进类别'),
  ('7',  '员工管理'),
  ('8',  '部门管理'),
  ('9',  '岗位管理'),
  ('10', '知识管理'),
  ('11', '系统编码'),
  ('12', '客户分类'),
  ('13', '行业类别'),
  ('14', '短信帐号'),
  ('15', '短信记录'),
  ('16', '到账银行'),
  ('17', '操作日志'),
  ('19', '知识分类'),
  ('20', '员工字段'),
  ('21', '业务查询'),
  ('22', '统计报表'),
  ('23', '交易统计'),
  ('24', '员工客户跟进统计表'),
  ('25', '系统设置'),
  ('26', '修改密码'),
  ('27', '登录'),
  ('28', '切换用户'),
  ('29', '退出');

INSERT INTO ActionInfo (ActionCode, ActionName) VALUES
  ('1000', '查看'),
  ('1001', '增加'),
  ('1002', '修改'),
  ('1003', '删除'),
  ('1004', '导出'),
  ('1005', '导入'),
  ('1900', '查看部门数据'),
  ('1901', '查看全部数据'),
  ('2000', '分配'),
  ('2001', '短信');

-- The grantable (function, action) pairs: only actions some screen checks.
-- Checked = ticked in advance for a new staff member: a salesperson sees and
-- keeps his own customers and follow-ups, reads the knowledge base and the SMS
-- sent to his customers.
-- Notes on single rows:
--  * 8, 9: the department and post icons (add, edit, delete) all follow the add
--    right, so only that one is offered.
--  * 6, 11, 12, 13, 16: add/edit/delete of codes from the icons beside a code
--    field (FieldDefines.FunctionCode); 11 is also the code list.
--  * 20, 25: open for "admin" only whatever the grants; the view row keeps them
--    among the defined functions.
--  * 21: view and export come from 4, data scope from 1; only deletion is its own.
--  * 22 and 24 have no rows: the report follows the rights of 4 (view, export)
--    and 1 (scope).
INSERT INTO FunctionActionInfo (FunctionCode, ActionCode, Checked) VALUES
  ('1',  '1000', 1), ('1',  '1001', 1), ('1',  '1002', 1), ('1',  '1003', 0),
  ('1',  '1004', 0), ('1',  '1005', 0), ('1',  '1900', 0), ('1',  '1901', 0),
  ('1',  '2000', 0), ('1',  '2001', 0),
  ('2',  '1000', 0), ('2',  '1001', 0), ('2',  '1002', 0), ('2',  '1003', 0),
  ('4',  '1000', 1), ('4',  '1001', 1), ('4',  '1002', 1), ('4',  '1003', 0),
  ('4',  '1004', 0),
  ('5',  '1000', 0), ('5',  '1001', 0), ('5',  '1002', 0), ('5',  '1003', 0),
  ('6',  '1001', 0), ('6',  '1002', 0), ('6',  '1003', 0),
  ('7',  '1000', 0), ('7',  '1001', 0), ('7',  '1002', 0), ('7',  '1003', 0),
  ('7',  '1004', 0), ('7',  '1900', 0), ('7',  '1901', 0),
  ('8',  '1001', 0),
  ('9',  '1001', 0),
  ('10', '1000', 1), ('10', '1001', 0), ('10', '1002', 0), ('10', '1003', 0),
  ('10', '1004', 0),
  ('11', '1000', 0), ('11', '1001', 0), ('11', '1002', 0), ('11', '1003', 0),
  ('11', '1004', 0),
  ('12', '1001', 0), ('12', '1002', 0), ('12', '1003', 0),
  ('13', '1001', 0), ('13', '1002', 0), ('13', '1003', 0),
  ('14', '1001', 0), ('14', '1003', 0),
  ('15', '1000', 1), ('15', '1003', 0), ('15', '1004', 0),
  ('16', '1001', 0), ('16', '1002', 0), ('16', '1003', 0),
  ('17', '1000', 0), ('17', '1003', 0), ('17', '1004', 0),
  ('19', '1001', 0), ('19', '1002', 0), ('19', '1003', 0),
  ('20', '1000', 0),
  ('21', '1003', 0),
  ('25', '1000', 0);

-- ---------------------------------------------------------------------------
-- Field definitions.
-- FieldName       = column of the list query (may be a joined display column,
--                   e.g. CustomerClassName); also the name in read-only panels.
-- UpdateFieldName = column of the table the editors write; '' = display only.
-- RealFieldName   = the qualified source of FieldName in the list query, for
--                   conditions (unqualified names such as Name are ambiguous
--                   there); '' for computed columns.
-- Display-only rows have IsEdit '0', so editors and the detail panel skip them;
-- list rows whose FieldName is not a column of a list's result are skipped by
-- that list (CustomerName and UserName below only appear in the follow-up
-- query list).

-- Customers: editor fields, then the columns the customer list joins in
-- (owner, latest follow-up).
INSERT INTO FieldDefines
  (TableName, OrderId, Title, FieldName, UpdateFieldName, RealFieldName,
   IsDate, IsLikeSearch, IsNeed, IsMemo, IsMultiEdit, DefaultNull,
   FromSystemCode, EditSystemCode, FunctionCode, ColWidth, LabelWidth, TextWidth) VALUES
  ('CustomerInfo',  1, '客户名称',     'Name',              'Name',            'CustomerInfo.Name',            '0', '1', '1', '0', 0, '1', 0, 0, '0',  200, 80, 240),
  ('CustomerInfo',  2, '联系人',       'LinkMan1',          'LinkMan1',        'CustomerInfo.LinkMan1',        '0', '1', '0', '0', 0, '1', 0, 0, '0',  90,  80, 160),
  ('CustomerInfo',  3, '手机',         'LinkPhone1',        'LinkPhone1',      'CustomerInfo.LinkPhone1',      '0', '1', '0', '0', 0, '1', 0, 0, '0',  110, 80, 160),
  ('CustomerInfo',  4, '备用手机',     'LinkPhone2',        'LinkPhone2',      'CustomerInfo.LinkPhone2',      '0', '1', '0', '0', 0, '1', 0, 0, '0',  110, 80, 160),
  ('CustomerInfo',  5, '其他手机',     'LinkPhoneOthers',   'LinkPhoneOthers', 'CustomerInfo.LinkPhoneOthers', '0', '1', '0', '0', 0, '1', 0, 0, '0',  150, 80, 240),
  ('CustomerInfo',  6, '固定电话',     'Telephone',         'Telephone',       'CustomerInfo.Telephone',       '0', '1', '0', '0', 0, '1', 0, 0, '0',  110, 80, 160),
  ('CustomerInfo',  7, '其他电话',     'TelephoneOthers',   'TelephoneOthers', 'CustomerInfo.TelephoneOthers', '0', '1', '0', '0', 0, '1', 0, 0, '0',  150, 80, 240),
  ('CustomerInfo',  8, '客户分类',     'CustomerClassName', 'CustomerClass',   'CustomerClassInfo.Name',       '0', '0', '0', '0', 1, '1', 2, 1, '12', 100, 80, 160),
  ('CustomerInfo',  9, '行业类别',     'IndustryClassName', 'IndustryClass',   'IndustryClassInfo.Name',       '0', '0', '0', '0', 1, '1', 3, 1, '13', 100, 80, 160),
  ('CustomerInfo', 10, '跟进类别',     'FlowupTypeName',    '',                'FlowupTypeInfo.Name',          '0', '0', '0', '0', 0, '1', 0, 0, '0',  90,  80, 0),
  ('CustomerInfo', 11, '最后跟进时间', 'FlowupTime',        '',                'CustomerFlowupInfo.FlowupTime',     '1', '0', '0', '0', 0, '1', 0, 0, '0',  150, 80, 0),
  ('CustomerInfo', 12, '下次跟进时间', 'NextFlowupTime',    '',                'CustomerFlowupInfo.NextFlowupTime', '1', '0', '0', '0', 0, '1', 0, 0, '0',  150, 80, 0),
  ('CustomerInfo', 13, '跟进内容',     'FlowupMemo',        '',                'CustomerFlowupInfo.FlowupMemo',     '0', '1', '0', '0', 0, '1', 0, 0, '0',  200, 80, 0),
  ('CustomerInfo', 14, '付款日期',     'PayTime',           '',                'CustomerFlowupInfo.PayTime',        '1', '0', '0', '0', 0, '1', 0, 0, '0',  150, 80, 0),
  ('CustomerInfo', 15, '到账银行',     'PayBankName',       '',                'PayBankInfo.Name',             '0', '0', '0', '0', 0, '1', 0, 0, '0',  100, 80, 0),
  ('CustomerInfo', 16, '业务员',       'RealName',          '',                'UserInfo.RealName',            '0', '1', '0', '0', 0, '1', 0, 0, '0',  80,  80, 0),
  ('CustomerInfo', 17, '创建时间',     'CreateTime',        '',                'CustomerInfo.CreateTime',      '1', '0', '0', '0', 0, '1', 0, 0, '0',  150, 80, 0);

-- Follow-ups: the follow-up query list shows the customer and its owner first;
-- the customer's own follow-up list has neither column and skips them.
INSERT INTO FieldDefines
  (TableName, OrderId, Title, FieldName, UpdateFieldName, RealFieldName,
   IsDate, IsNeed, IsMemo, DefaultNull,
   FromSystemCode, EditSystemCode, FunctionCode, ColWidth, LabelWidth, TextWidth, TextHeight) VALUES
  ('CustomerFlowupInfo',  1, '客户名称',     'CustomerName',   '',               'CustomerInfo.Name',                 '0', '0', '0', '1', 0, 0, '0',  200, 80, 0, 0),
  ('CustomerFlowupInfo',  2, '业务员',       'UserName',       '',               'UserInfo.RealName',                 '0', '0', '0', '1', 0, 0, '0',  80,  80, 0, 0),
  ('CustomerFlowupInfo',  3, '跟进时间',     'FlowupTime',     'FlowupTime',     'CustomerFlowupInfo.FlowupTime',     '1', '1', '0', '0', 0, 0, '0',  150, 80, 0, 0),
  ('CustomerFlowupInfo',  4, '跟进类别',     'FlowupTypeName', 'FlowupType',     'SystemCodeInfo.Name',               '0', '0', '0', '1', 1, 1, '6',  90,  80, 0, 0),
  ('CustomerFlowupInfo',  5, '产品',         'ProductName',    'ProductType',    'ProductInfo.Name',                  '0', '0', '0', '1', 8, 1, '11', 100, 80, 0, 0),
  ('CustomerFlowupInfo',  6, '成交金额',     'PlanBuyMoney',   'PlanBuyMoney',   'CustomerFlowupInfo.PlanBuyMoney',   '0', '0', '0', '1', 0, 0, '0',  90,  80, 0, 0),
  ('CustomerFlowupInfo',  7, '数量',         'PlanBuyCount',   'PlanBuyCount',   'CustomerFlowupInfo.PlanBuyCount',   '0', '0', '0', '1', 0, 0, '0',  70,  80, 0, 0),
  ('CustomerFlowupInfo',  8, '单价',         'Price',          'Price',          'CustomerFlowupInfo.Price',          '0', '0', '0', '1', 0, 0, '0',  70,  80, 0, 0),
  ('CustomerFlowupInfo',  9, '营销费用',     'SaleMoney',      'SaleMoney',      'CustomerFlowupInfo.SaleMoney',      '0', '0', '0', '1', 0, 0, '0',  90,  80, 0, 0),
  ('CustomerFlowupInfo', 10, '购买日期',     'BuyDate',        'BuyDate',        'CustomerFlowupInfo.BuyDate',        '1', '0', '0', '1', 0, 0, '0',  100, 80, 0, 0),
  ('CustomerFlowupInfo', 11, '付款日期',     'PayTime',        'PayTime',        'CustomerFlowupInfo.PayTime',        '1', '0', '0', '1', 0, 0, '0',  150, 80, 0, 0),
  ('CustomerFlowupInfo', 12, '到账银行',     'PayBankName',    'PayBankCode',    'PayBankInfo.Name',                  '0', '0', '0', '1', 6, 1, '16', 100, 80, 0, 0),
  ('CustomerFlowupInfo', 13, '下次跟进时间', 'NextFlowupTime', 'NextFlowupTime', 'CustomerFlowupInfo.NextFlowupTime', '1', '0', '0', '1', 0, 0, '0',  150, 80, 0, 0),
  ('CustomerFlowupInfo', 14, '跟进内容',     'FlowupMemo',     'FlowupMemo',     'CustomerFlowupInfo.FlowupMemo',     '0', '0', '1', '1', 0, 0, '0',  250, 80, 0, 80);

-- Staff: list columns only. The staff dialog edits these columns with its own
-- controls (its field panel holds the custom fields), so none is written
-- through the definitions.
INSERT INTO FieldDefines
  (TableName, OrderId, Title, FieldName, UpdateFieldName, RealFieldName, IsDate, ColWidth) VALUES
  ('UserInfo',  1, '用户名',   'UserCode',       '', 'UserInfo.UserCode',     '0', 90),
  ('UserInfo',  2, '姓名',     'RealName',       '', 'UserInfo.RealName',     '0', 80),
  ('UserInfo',  3, '部门',     'DepartmentName', '', 'DepartmentInfo.Name',   '0', 100),
  ('UserInfo',  4, '岗位',     'PostName',       '', 'PostInfo.Name',         '0', 100),
  ('UserInfo',  5, '性别',     'SexName',        '', 'SexInfo.Name',          '0', 50),
  ('UserInfo',  6, '手机',     'MobileNumber',   '', 'UserInfo.MobileNumber', '0', 110),
  ('UserInfo',  7, 'QQ',       'QQ',             '', 'UserInfo.QQ',           '0', 90),
  ('UserInfo',  8, '公司邮箱', 'Email',          '', 'UserInfo.Email',        '0', 150),
  ('UserInfo',  9, '短信帐号', 'SmsAccount',     '', 'UserInfo.SmsAccount',   '0', 100),
  ('UserInfo', 10, '生日',     'Birthday',       '', 'UserInfo.Birthday',     '1', 100),
  ('UserInfo', 11, '入职日期', 'InDate',         '', 'UserInfo.InDate',       '1', 100),
  ('UserInfo', 12, '离职日期', 'OutDate',        '', 'UserInfo.OutDate',      '1', 100);

-- Columns of the other lists. The code note is not shown: for SMS accounts it
-- holds the account password.
INSERT INTO FieldDefines
  (TableName, OrderId, Title, FieldName, RealFieldName, IsDate, IsGetText, ColWidth) VALUES
  ('SystemCodeInfo',   1, '类型',     'TypeA',        'TypeInfo.Name',                 '0', '0', 120),
  ('SystemCodeInfo',   2, '编码',     'Code',         'SystemCodeInfo.Code',           '0', '0', 80),
  ('SystemCodeInfo',   3, '名称',     'Name',         'SystemCodeInfo.Name',           '0', '0', 200),

  ('SmsRecordDetails', 1, '发送时间', 'SendTime',     'SmsRecordDetails.SendTime',     '1', '0', 150),
  ('SmsRecordDetails', 2, '手机号码', 'MobileNumber', 'SmsRecordDetails.MobileNumber', '0', '0', 110),
  ('SmsRecordDetails', 3, '发送状态', 'SuccessName',  '',                              '0', '0', 80),
  ('SmsRecordDetails', 4, '短信内容', 'SmsNote',      'SmsRecords.SmsNote',            '0', '0', 300),
  ('SmsRecordDetails', 5, '错误信息', 'ErrCode',      'SmsRecordDetails.ErrCode',      '0', '0', 150),
  ('SmsRecordDetails', 6, '发送人',   'RealName',     'UserInfo.RealName',             '0', '0', 80),

  ('Articles',         1, '标题',     'Title',        'Articles.Title',                '0', '0', 300),
  ('Articles',         2, '作者',     'RealName',     'UserInfo.RealName',             '0', '0', 80),
  ('Articles',         3, '发布时间', 'CreateTime',   'Articles.CreateTime',           '1', '0', 150),
  ('Articles',         4, '内容',     'Note',         'Articles.Note',                 '0', '1', 60),

  ('UserLogs',         1, '操作时间', 'OpDate',       'UserLogs.OpDate',               '1', '0', 150),
  ('UserLogs',         2, '用户名',   'UserCode',     'UserLogs.UserCode',             '0', '0', 90),
  ('UserLogs',         3, '姓名',     'RealName',     'UserInfo.RealName',             '0', '0', 80),
  ('UserLogs',         4, '功能',     'FunctionName', 'FunctionInfo.FunctionName',     '0', '0', 110),
  ('UserLogs',         5, '操作内容', 'Note',         'UserLogs.Note',                 '0', '0', 360),
  ('UserLogs',         6, 'IP地址',   'IP',           'UserLogs.IP',                   '0', '0', 120);

-- ---------------------------------------------------------------------------
-- System parameters. ServerIp is the SMS gateway's host:port and must be set
-- for each deployment; ServiceQQs is empty, so no online-support icons show.
INSERT INTO SystemParams (ParamName, ParamValue) VALUES
  ('Func_BatchSendSMNormal',   'msg/HttpBatchSendSM'),
  ('Func_BatchSendSMVar',      'msg/HttpVarSM'),
  ('Func_QueryBalance',        'msg/QueryBalanceNew'),
  ('Func_ChangePswd',          'msg/ChangePswd'),
  ('Func_QueryReport',         'msg/QueryReport'),
  ('HttpProtocol',             'http://'),
  ('ServerIp',                 '127.0.0.1:8089'),
  ('ServiceQQs',               ''),
  ('QQurl',                    'https://wpa.qq.com/msgrd?v=3&uin={QQ}&site=qq&menu=yes'),
  ('QQImg',                    'https://wpa.qq.com/pa?p=2:{QQ}:51'),
  ('SmsSendNumberCountNormal', '50000'),
  ('SmsSendNumberCountVar',    '1000'),
  ('SmsOneWordCount',          '70'),
  ('SmsMultiWordCount',        '67');
