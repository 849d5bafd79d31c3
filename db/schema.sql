-- Tavrin营销CRM database schema.
--
-- Load into an empty database:  mariadb tavrincrm < db/schema.sql
-- The loader chooses the database; this file never names one.
--
-- Conventions
-- * Every table is InnoDB with utf8mb4 / utf8mb4_general_ci, so names with emoji
--   or CJK characters outside the basic plane are stored whole instead of cut.
-- * Table names are written in CamelCase, but statements of the program also
--   spell them in lower case: the server must run with lower_case_table_names=1.
-- * Audit timestamps (CreateTime, ModifyTime, OpDate, SendTime ...) are DATETIME.
--   The program writes them as text "yyyy-MM-dd HH:mm:ss", which DATETIME takes
--   as it is; the column then sorts and compares by time, refuses malformed text
--   and reads back in the same fixed form.
-- * Dates the screens edit are DATE, moments DATETIME. A blank date is stored as
--   the zero date 1899-12-30 (that is also the column default), which the
--   filters recognise with "col='' or col like '1899-12-30%'". Comparing a
--   DATE/DATETIME with '' in a SELECT only raises a warning; never WRITE an empty
--   text into such a column (strict mode refuses it): write 1899-12-30 instead.
-- * Code columns (values of SystemCodeInfo.Code) are varchar(40) like Code
--   itself, so the code lookups join text to text and use the (Type, Code) key.
-- * Yes/no columns of FieldDefines hold the text '1'/'0'; UserInfo.Deleted,
--   FieldDefines.IsCustom and IsMultiEdit are numbers.
-- * Keys, user codes, code numbers and the definition flags are NOT NULL;
--   the business columns accept NULL but default to '' (text), '0' (codes)
--   or the zero date, so a row written without them reads as "empty".
-- * CustomerFlowupInfo.SaleMoney is a number: an empty amount is written as
--   NULL, never as '' (strict mode refuses '' for a DECIMAL).
-- * No foreign keys: the screens that delete cascade by themselves.

-- The file is UTF-8 whatever the client's locale says (a client started under
-- LANG=C would otherwise send latin1 and store garbled Chinese).
SET NAMES utf8mb4;

-- Named system parameters (SMS gateway, SMS counting, online-support icons).
CREATE TABLE SystemParams (
  ParamName  varchar(100)  NOT NULL,
  ParamValue varchar(2000) DEFAULT '',
  PRIMARY KEY (ParamName)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Staff members, one row per login; "admin" is the built-in administrator.
CREATE TABLE UserInfo (
  ID             int(11)      NOT NULL AUTO_INCREMENT,
  UserCode       varchar(40)  NOT NULL,
  UserPass       varchar(64)  DEFAULT '',
  RealName       varchar(20)  DEFAULT '',
  DepartmentId   int(11)      DEFAULT 0,
  PostId         int(11)      DEFAULT 0,
  Sex            varchar(40)  DEFAULT '',
  Birthday       date         DEFAULT '1899-12-30',
  MobileNumber   varchar(40)  DEFAULT '',
  SmsAccount     varchar(40)  DEFAULT '',
  QQ             varchar(40)  DEFAULT '',
  Email          varchar(100) DEFAULT '',
  InDate         date         DEFAULT '1899-12-30',
  OutDate        date         DEFAULT '1899-12-30',
  Deleted        int(11)      NOT NULL DEFAULT 0,
  CreateUserCode varchar(40)  DEFAULT '',
  CreateTime     datetime     DEFAULT NULL,
  ModifyUserCode varchar(40)  DEFAULT '',
  ModifyTime     datetime     DEFAULT NULL,
  PRIMARY KEY (ID),
  -- one row per login name; also stops two first sessions from both creating "admin"
  UNIQUE KEY Idx_UserCode (UserCode),
  KEY Idx_DepartmentId (DepartmentId),
  KEY Idx_RealName (RealName)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE DepartmentInfo (
  ID             int(11)     NOT NULL AUTO_INCREMENT,
  Name           varchar(80) NOT NULL,
  OrderId        int(11)     DEFAULT 0,
  CreateUserCode varchar(40) DEFAULT '',
  CreateTime     datetime    DEFAULT NULL,
  ModifyUserCode varchar(40) DEFAULT '',
  ModifyTime     datetime    DEFAULT NULL,
  PRIMARY KEY (ID),
  UNIQUE KEY Idx_Name (Name),
  KEY Idx_OrderId (OrderId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE PostInfo (
  ID             int(11)     NOT NULL AUTO_INCREMENT,
  Name           varchar(80) NOT NULL,
  OrderId        int(11)     DEFAULT 0,
  CreateUserCode varchar(40) DEFAULT '',
  CreateTime     datetime    DEFAULT NULL,
  ModifyUserCode varchar(40) DEFAULT '',
  ModifyTime     datetime    DEFAULT NULL,
  PRIMARY KEY (ID),
  UNIQUE KEY Idx_Name (Name),
  KEY Idx_OrderId (OrderId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Code types. ID equals Code for every type; the code list joins on ID, the
-- choice lists carry Code. Note names the record field the type feeds.
CREATE TABLE SystemCodeType (
  ID   int(11)      NOT NULL AUTO_INCREMENT,
  Code int(11)      NOT NULL,
  Name varchar(40)  DEFAULT '',
  Note varchar(100) DEFAULT '',
  Type int(11)      NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  UNIQUE KEY Idx_Code (Code)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Codes of all types. Code is a whole number kept as text, unique within its
-- type: the key also stops two sessions from handing out the same new number.
CREATE TABLE SystemCodeInfo (
  ID   int(11)       NOT NULL AUTO_INCREMENT,
  Type int(11)       NOT NULL DEFAULT 0,
  Code varchar(40)   NOT NULL,
  Name varchar(40)   DEFAULT '',
  Note varchar(2000) DEFAULT '',
  PRIMARY KEY (ID),
  UNIQUE KEY Idx_TypeCode (Type, Code)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Field definitions of CustomerInfo, CustomerFlowupInfo and UserInfo (editors,
-- list columns, keyword search, import) and the list columns of the other
-- lists. The defaults are what a newly added custom field gets: in use, shown
-- in the list, optional, a date starting empty.
CREATE TABLE FieldDefines (
  ID              int(11)      NOT NULL AUTO_INCREMENT,
  TableName       varchar(40)  NOT NULL,
  Title           varchar(80)  NOT NULL DEFAULT '',
  FieldName       varchar(64)  NOT NULL DEFAULT '',
  UpdateFieldName varchar(40)  NOT NULL DEFAULT '',
  RealFieldName   varchar(100) NOT NULL DEFAULT '',
  IsCustom        tinyint(4)   NOT NULL DEFAULT 0,
  IsDate          char(1)      NOT NULL DEFAULT '0',
  IsLikeSearch    char(1)      NOT NULL DEFAULT '0',
  IsDisplay       char(1)      NOT NULL DEFAULT '1',
  IsUse           char(1)      NOT NULL DEFAULT '1',
  IsMultiEdit     tinyint(4)   NOT NULL DEFAULT 0,
  IsGetText       char(1)      NOT NULL DEFAULT '0',
  IsEdit          char(1)      NOT NULL DEFAULT '0',
  IsNeed          char(1)      NOT NULL DEFAULT '0',
  IsMemo          char(1)      NOT NULL DEFAULT '0',
  IsRadioGroup    char(1)      NOT NULL DEFAULT '0',
  IsAutoDate      char(1)      NOT NULL DEFAULT '0',
  DefaultNull     char(1)      NOT NULL DEFAULT '1',
  FromSystemCode  int(11)      NOT NULL DEFAULT 0,
  EditSystemCode  int(11)      NOT NULL DEFAULT 0,
  FunctionCode    varchar(20)  NOT NULL DEFAULT '0',
  OrderId         int(11)      NOT NULL DEFAULT 0,
  ColWidth        int(11)      NOT NULL DEFAULT 120,
  LabelWidth      int(11)      NOT NULL DEFAULT 100,
  TextWidth       int(11)      NOT NULL DEFAULT 0,
  TextHeight      int(11)      NOT NULL DEFAULT 0,
  ExcelColumn     varchar(40)  NOT NULL DEFAULT '',
  PRIMARY KEY (ID),
  KEY Idx_TableName (TableName, OrderId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Customers. Custom columns ("CF" + yyyyMMddHHmmsszzz) are added at run time.
CREATE TABLE CustomerInfo (
  ID              int(11)      NOT NULL AUTO_INCREMENT,
  TypeId          int(11)      DEFAULT 0,
  Name            varchar(200) DEFAULT '',
  UserCode        varchar(40)  DEFAULT '',
  FromUserCode    varchar(40)  DEFAULT '',
  LinkMan1        varchar(100) DEFAULT '',
  LinkPhone1      varchar(40)  DEFAULT '',
  LinkPhone2      varchar(40)  DEFAULT '',
  LinkPhoneOthers text         DEFAULT NULL,
  Telephone       varchar(40)  DEFAULT '',
  TelephoneOthers text         DEFAULT NULL,
  FlowupType      varchar(40)  DEFAULT '0',
  CustomerClass   varchar(40)  DEFAULT '0',
  IndustryClass   varchar(40)  DEFAULT '0',
  CreateUserCode  varchar(40)  DEFAULT '',
  CreateTime      datetime     DEFAULT NULL,
  ModifyUserCode  varchar(40)  DEFAULT '',
  ModifyTime      datetime     DEFAULT NULL,
  -- sort keys (session/SortKeys): what the customer list's joins show in
  -- its columns, kept by the triggers below
  SortOwnerName         varchar(20) DEFAULT NULL,
  SortFlowupTypeName    varchar(40) DEFAULT NULL,
  SortCustomerClassName varchar(40) DEFAULT NULL,
  SortIndustryClassName varchar(40) DEFAULT NULL,
  SortFlowupTime        datetime    DEFAULT NULL,
  SortNextFlowupTime    datetime    DEFAULT NULL,
  SortPayTime           datetime    DEFAULT NULL,
  SortPayBankName       varchar(40) DEFAULT NULL,
  PRIMARY KEY (ID),
  KEY Idx_UserCode (UserCode),
  KEY Idx_CreateTime (CreateTime),
  KEY Idx_Name (Name),
  -- the customer list's count and fingerprint (key, modify time, owner)
  -- read this index alone, for every owner or for one
  KEY Idx_UserCode_ModifyTime (UserCode, ModifyTime),
  KEY Idx_SortOwnerName (SortOwnerName, ID, UserCode),
  KEY Idx_SortFlowupTypeName (SortFlowupTypeName, ID),
  KEY Idx_SortCustomerClassName (SortCustomerClassName, ID),
  KEY Idx_SortIndustryClassName (SortIndustryClassName, ID),
  KEY Idx_SortFlowupTime (SortFlowupTime, ID),
  KEY Idx_SortNextFlowupTime (SortNextFlowupTime, ID),
  KEY Idx_SortPayTime (SortPayTime, ID),
  KEY Idx_SortPayBankName (SortPayBankName, ID),
  KEY Idx_SortLinkMan1 (LinkMan1, ID),
  KEY Idx_SortLinkPhone1 (LinkPhone1, ID),
  KEY Idx_SortLinkPhone2 (LinkPhone2, ID),
  KEY Idx_SortTelephone (Telephone, ID)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Follow-ups, many per customer. Custom columns are added at run time, to
-- this table and to tmpCustomerFlowupInfo below alike.
CREATE TABLE CustomerFlowupInfo (
  ID             int(11)       NOT NULL AUTO_INCREMENT,
  CustomerId     int(11)       NOT NULL,
  FlowupTime     datetime      DEFAULT '1899-12-30 00:00:00',
  PlanBuyMoney   varchar(40)   DEFAULT '',
  PlanBuyCount   varchar(40)   DEFAULT '',
  Price          varchar(40)   DEFAULT '',
  FlowupMemo     text          DEFAULT NULL,
  NextFlowupTime datetime      DEFAULT '1899-12-30 00:00:00',
  PayTime        datetime      DEFAULT '1899-12-30 00:00:00',
  PayBankCode    varchar(40)   DEFAULT '0',
  FlowupType     varchar(40)   DEFAULT '0',
  ProductType    varchar(40)   DEFAULT '0',
  BuyDate        date          DEFAULT '1899-12-30',
  -- a number: writers send NULL (not an empty text) when no amount is given
  SaleMoney      decimal(18,2) DEFAULT NULL,
  -- sort keys (session/SortKeys): what the follow-up query's joins show in
  -- its columns, kept by the triggers further below; the sort indexes carry
  -- the customer, so that a deep page reads no rows on the way
  SortCustomerName   varchar(200) DEFAULT NULL,
  SortFlowupTypeName varchar(40)  DEFAULT NULL,
  SortProductName    varchar(40)  DEFAULT NULL,
  SortPayBankName    varchar(40)  DEFAULT NULL,
  PRIMARY KEY (ID),
  KEY Idx_FlowupTime (FlowupTime),
  KEY Idx_CustomerId (CustomerId),
  KEY Idx_PayBankCode (PayBankCode),
  KEY Idx_FlowupType (FlowupType),
  -- serves the per-customer maximum of the latest follow-ups below
  KEY Idx_CustomerId_FlowupTime (CustomerId, FlowupTime),
  KEY Idx_SortCustomerName (SortCustomerName, ID, CustomerId),
  KEY Idx_SortFlowupTypeName (SortFlowupTypeName, ID, CustomerId),
  KEY Idx_SortProductName (SortProductName, ID, CustomerId),
  KEY Idx_SortPayBankName (SortPayBankName, ID, CustomerId),
  KEY Idx_SortPlanBuyMoney (PlanBuyMoney, ID, CustomerId),
  KEY Idx_SortPlanBuyCount (PlanBuyCount, ID, CustomerId),
  KEY Idx_SortPrice (Price, ID, CustomerId),
  KEY Idx_SortSaleMoney (SaleMoney, ID, CustomerId),
  KEY Idx_SortBuyDate (BuyDate, ID, CustomerId),
  KEY Idx_SortPayTime (PayTime, ID, CustomerId),
  KEY Idx_SortNextFlowupTime (NextFlowupTime, ID, CustomerId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- The latest follow-up of each customer: its follow-up with the greatest
-- FlowupTime, of several at that time the one entered last (greatest ID); a
-- customer without dated follow-ups has none. One row per customer at most
-- (the unique key), so the customer list shows each customer once.
-- The customer list joins it, so it is a table kept exact by the triggers
-- below: each insert, update or delete of a follow-up recomputes its
-- customer's rows within the same statement, whoever writes. Same columns in
-- the same order as CustomerFlowupInfo. The server checks the table, its
-- triggers and its rows when it starts and repairs any drift.
CREATE TABLE tmpCustomerFlowupInfo LIKE CustomerFlowupInfo;
ALTER TABLE tmpCustomerFlowupInfo ADD UNIQUE KEY Idx_LatestOfCustomer (CustomerId);
-- The follow-up query's sort indexes serve nothing here.
ALTER TABLE tmpCustomerFlowupInfo DROP KEY Idx_SortCustomerName, DROP KEY Idx_SortFlowupTypeName,
  DROP KEY Idx_SortProductName, DROP KEY Idx_SortPayBankName, DROP KEY Idx_SortPlanBuyMoney,
  DROP KEY Idx_SortPlanBuyCount, DROP KEY Idx_SortPrice, DROP KEY Idx_SortSaleMoney, DROP KEY Idx_SortBuyDate,
  DROP KEY Idx_SortPayTime, DROP KEY Idx_SortNextFlowupTime;

DELIMITER //
DROP TRIGGER IF EXISTS LatestFlowupsAfterInsert//
CREATE TRIGGER LatestFlowupsAfterInsert AFTER INSERT ON CustomerFlowupInfo FOR EACH ROW
BEGIN
  DELETE FROM tmpCustomerFlowupInfo WHERE CustomerId = NEW.CustomerId;
  INSERT INTO tmpCustomerFlowupInfo SELECT f.* FROM CustomerFlowupInfo f WHERE f.CustomerId = NEW.CustomerId AND f.FlowupTime IS NOT NULL ORDER BY f.FlowupTime DESC, f.ID DESC LIMIT 1;
END//
DROP TRIGGER IF EXISTS LatestFlowupsAfterUpdate//
CREATE TRIGGER LatestFlowupsAfterUpdate AFTER UPDATE ON CustomerFlowupInfo FOR EACH ROW
BEGIN
  IF OLD.CustomerId <> NEW.CustomerId OR OLD.ID <> NEW.ID OR NOT (OLD.FlowupTime <=> NEW.FlowupTime) THEN
  IF OLD.CustomerId <> NEW.CustomerId THEN
  DELETE FROM tmpCustomerFlowupInfo WHERE CustomerId = OLD.CustomerId;
  INSERT INTO tmpCustomerFlowupInfo SELECT f.* FROM CustomerFlowupInfo f WHERE f.CustomerId = OLD.CustomerId AND f.FlowupTime IS NOT NULL ORDER BY f.FlowupTime DESC, f.ID DESC LIMIT 1;
  END IF;
  DELETE FROM tmpCustomerFlowupInfo WHERE CustomerId = NEW.CustomerId;
  INSERT INTO tmpCustomerFlowupInfo SELECT f.* FROM CustomerFlowupInfo f WHERE f.CustomerId = NEW.CustomerId AND f.FlowupTime IS NOT NULL ORDER BY f.FlowupTime DESC, f.ID DESC LIMIT 1;
  ELSEIF EXISTS (SELECT 1 FROM tmpCustomerFlowupInfo t WHERE t.ID = NEW.ID) THEN
  REPLACE INTO tmpCustomerFlowupInfo SELECT f.* FROM CustomerFlowupInfo f WHERE f.ID = NEW.ID;
  END IF;
END//
DROP TRIGGER IF EXISTS LatestFlowupsAfterDelete//
CREATE TRIGGER LatestFlowupsAfterDelete AFTER DELETE ON CustomerFlowupInfo FOR EACH ROW
BEGIN
  DELETE FROM tmpCustomerFlowupInfo WHERE CustomerId = OLD.CustomerId;
  INSERT INTO tmpCustomerFlowupInfo SELECT f.* FROM CustomerFlowupInfo f WHERE f.CustomerId = OLD.CustomerId AND f.FlowupTime IS NOT NULL ORDER BY f.FlowupTime DESC, f.ID DESC LIMIT 1;
END//
DELIMITER ;

-- The sort keys of the customer list and the follow-up query
-- (session/SortKeys): the Sort* columns of CustomerInfo and
-- CustomerFlowupInfo hold what the lists' joins show in their sortable
-- columns (the owner's name, code names, the customer's name, the latest
-- follow-up's times and bank), NULL where the join finds nothing, each
-- indexed with the row's key, so that a sort reads an index and stops after
-- the page. A row's own keys are set as it is written (BEFORE triggers); a
-- rename of a staff member or a code rewrites only the rows that carry it;
-- a follow-up's write refreshes its customer's latest follow-up keys.
DELIMITER //
DROP TRIGGER IF EXISTS SortKeysCustomerBeforeInsert//
CREATE TRIGGER SortKeysCustomerBeforeInsert BEFORE INSERT ON CustomerInfo FOR EACH ROW
BEGIN
  DECLARE latest int(11);
  SET NEW.SortOwnerName = (SELECT o.RealName FROM UserInfo o WHERE o.UserCode = NEW.UserCode), NEW.SortFlowupTypeName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 1 AND n.Code = NEW.FlowupType), NEW.SortCustomerClassName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 2 AND n.Code = NEW.CustomerClass), NEW.SortIndustryClassName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 3 AND n.Code = NEW.IndustryClass);
  IF EXISTS (SELECT 1 FROM CustomerFlowupInfo f WHERE f.CustomerId = NEW.ID) THEN
  SET latest = (SELECT g.ID FROM CustomerFlowupInfo g WHERE g.CustomerId = NEW.ID AND g.FlowupTime IS NOT NULL ORDER BY g.FlowupTime DESC, g.ID DESC LIMIT 1);
  SET NEW.SortFlowupTime = (SELECT g.FlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), NEW.SortNextFlowupTime = (SELECT g.NextFlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), NEW.SortPayTime = (SELECT g.PayTime FROM CustomerFlowupInfo g WHERE g.ID = latest), NEW.SortPayBankName = (SELECT g.SortPayBankName FROM CustomerFlowupInfo g WHERE g.ID = latest);
  UPDATE CustomerFlowupInfo SET SortCustomerName = NEW.Name WHERE CustomerId = NEW.ID;
  ELSE
  SET NEW.SortFlowupTime = NULL, NEW.SortNextFlowupTime = NULL, NEW.SortPayTime = NULL, NEW.SortPayBankName = NULL;
  END IF;
END//
DROP TRIGGER IF EXISTS SortKeysCustomerBeforeUpdate//
CREATE TRIGGER SortKeysCustomerBeforeUpdate BEFORE UPDATE ON CustomerInfo FOR EACH ROW
BEGIN
  DECLARE latest int(11);
  IF NOT (OLD.UserCode <=> NEW.UserCode) THEN
  SET NEW.SortOwnerName = (SELECT o.RealName FROM UserInfo o WHERE o.UserCode = NEW.UserCode);
  END IF;
  IF NOT (OLD.FlowupType <=> NEW.FlowupType) THEN
  SET NEW.SortFlowupTypeName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 1 AND n.Code = NEW.FlowupType);
  END IF;
  IF NOT (OLD.CustomerClass <=> NEW.CustomerClass) THEN
  SET NEW.SortCustomerClassName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 2 AND n.Code = NEW.CustomerClass);
  END IF;
  IF NOT (OLD.IndustryClass <=> NEW.IndustryClass) THEN
  SET NEW.SortIndustryClassName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 3 AND n.Code = NEW.IndustryClass);
  END IF;
  IF OLD.ID <> NEW.ID THEN
  SET latest = (SELECT g.ID FROM CustomerFlowupInfo g WHERE g.CustomerId = NEW.ID AND g.FlowupTime IS NOT NULL ORDER BY g.FlowupTime DESC, g.ID DESC LIMIT 1);
  SET NEW.SortFlowupTime = (SELECT g.FlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), NEW.SortNextFlowupTime = (SELECT g.NextFlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), NEW.SortPayTime = (SELECT g.PayTime FROM CustomerFlowupInfo g WHERE g.ID = latest), NEW.SortPayBankName = (SELECT g.SortPayBankName FROM CustomerFlowupInfo g WHERE g.ID = latest);
  UPDATE CustomerFlowupInfo SET SortCustomerName = NULL WHERE CustomerId = OLD.ID;
  UPDATE CustomerFlowupInfo SET SortCustomerName = NEW.Name WHERE CustomerId = NEW.ID;
  ELSEIF NOT (OLD.Name <=> NEW.Name) THEN
  UPDATE CustomerFlowupInfo SET SortCustomerName = NEW.Name WHERE CustomerId = NEW.ID;
  END IF;
END//
DROP TRIGGER IF EXISTS SortKeysFlowupBeforeInsert//
CREATE TRIGGER SortKeysFlowupBeforeInsert BEFORE INSERT ON CustomerFlowupInfo FOR EACH ROW
BEGIN
  SET NEW.SortCustomerName = (SELECT m.Name FROM CustomerInfo m WHERE m.ID = NEW.CustomerId), NEW.SortFlowupTypeName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 1 AND n.Code = NEW.FlowupType), NEW.SortProductName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 8 AND n.Code = NEW.ProductType), NEW.SortPayBankName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 6 AND n.Code = NEW.PayBankCode);
END//
DROP TRIGGER IF EXISTS SortKeysFlowupBeforeUpdate//
CREATE TRIGGER SortKeysFlowupBeforeUpdate BEFORE UPDATE ON CustomerFlowupInfo FOR EACH ROW
BEGIN
  IF OLD.CustomerId <> NEW.CustomerId THEN
  SET NEW.SortCustomerName = (SELECT m.Name FROM CustomerInfo m WHERE m.ID = NEW.CustomerId);
  END IF;
  IF NOT (OLD.FlowupType <=> NEW.FlowupType) THEN
  SET NEW.SortFlowupTypeName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 1 AND n.Code = NEW.FlowupType);
  END IF;
  IF NOT (OLD.ProductType <=> NEW.ProductType) THEN
  SET NEW.SortProductName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 8 AND n.Code = NEW.ProductType);
  END IF;
  IF NOT (OLD.PayBankCode <=> NEW.PayBankCode) THEN
  SET NEW.SortPayBankName = (SELECT n.Name FROM SystemCodeInfo n WHERE n.Type = 6 AND n.Code = NEW.PayBankCode);
  END IF;
END//
DROP TRIGGER IF EXISTS SortKeysFlowupAfterInsert//
CREATE TRIGGER SortKeysFlowupAfterInsert AFTER INSERT ON CustomerFlowupInfo FOR EACH ROW
BEGIN
  IF NEW.ID = (SELECT g.ID FROM CustomerFlowupInfo g WHERE g.CustomerId = NEW.CustomerId AND g.FlowupTime IS NOT NULL ORDER BY g.FlowupTime DESC, g.ID DESC LIMIT 1) THEN
  UPDATE CustomerInfo SET SortFlowupTime = NEW.FlowupTime, SortNextFlowupTime = NEW.NextFlowupTime, SortPayTime = NEW.PayTime, SortPayBankName = NEW.SortPayBankName WHERE ID = NEW.CustomerId;
  END IF;
END//
DROP TRIGGER IF EXISTS SortKeysFlowupAfterUpdate//
CREATE TRIGGER SortKeysFlowupAfterUpdate AFTER UPDATE ON CustomerFlowupInfo FOR EACH ROW
BEGIN
  DECLARE latest int(11);
  IF OLD.ID <> NEW.ID OR OLD.CustomerId <> NEW.CustomerId OR NOT (OLD.FlowupTime <=> NEW.FlowupTime) OR NOT (OLD.NextFlowupTime <=> NEW.NextFlowupTime) OR NOT (OLD.PayTime <=> NEW.PayTime) OR NOT (OLD.SortPayBankName <=> NEW.SortPayBankName) THEN
  IF OLD.CustomerId <> NEW.CustomerId THEN
  SET latest = (SELECT g.ID FROM CustomerFlowupInfo g WHERE g.CustomerId = OLD.CustomerId AND g.FlowupTime IS NOT NULL ORDER BY g.FlowupTime DESC, g.ID DESC LIMIT 1);
  UPDATE CustomerInfo SET SortFlowupTime = (SELECT g.FlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortNextFlowupTime = (SELECT g.NextFlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortPayTime = (SELECT g.PayTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortPayBankName = (SELECT g.SortPayBankName FROM CustomerFlowupInfo g WHERE g.ID = latest) WHERE ID = OLD.CustomerId;
  END IF;
  SET latest = (SELECT g.ID FROM CustomerFlowupInfo g WHERE g.CustomerId = NEW.CustomerId AND g.FlowupTime IS NOT NULL ORDER BY g.FlowupTime DESC, g.ID DESC LIMIT 1);
  UPDATE CustomerInfo SET SortFlowupTime = (SELECT g.FlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortNextFlowupTime = (SELECT g.NextFlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortPayTime = (SELECT g.PayTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortPayBankName = (SELECT g.SortPayBankName FROM CustomerFlowupInfo g WHERE g.ID = latest) WHERE ID = NEW.CustomerId;
  END IF;
END//
DROP TRIGGER IF EXISTS SortKeysFlowupAfterDelete//
CREATE TRIGGER SortKeysFlowupAfterDelete AFTER DELETE ON CustomerFlowupInfo FOR EACH ROW
BEGIN
  DECLARE latest int(11);
  SET latest = (SELECT g.ID FROM CustomerFlowupInfo g WHERE g.CustomerId = OLD.CustomerId AND g.FlowupTime IS NOT NULL ORDER BY g.FlowupTime DESC, g.ID DESC LIMIT 1);
  UPDATE CustomerInfo SET SortFlowupTime = (SELECT g.FlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortNextFlowupTime = (SELECT g.NextFlowupTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortPayTime = (SELECT g.PayTime FROM CustomerFlowupInfo g WHERE g.ID = latest), SortPayBankName = (SELECT g.SortPayBankName FROM CustomerFlowupInfo g WHERE g.ID = latest) WHERE ID = OLD.CustomerId;
END//
DROP TRIGGER IF EXISTS SortKeysUserAfterInsert//
CREATE TRIGGER SortKeysUserAfterInsert AFTER INSERT ON UserInfo FOR EACH ROW
BEGIN
  UPDATE CustomerInfo SET SortOwnerName = NEW.RealName WHERE UserCode = NEW.UserCode;
END//
DROP TRIGGER IF EXISTS SortKeysUserAfterUpdate//
CREATE TRIGGER SortKeysUserAfterUpdate AFTER UPDATE ON UserInfo FOR EACH ROW
BEGIN
  IF NOT (OLD.UserCode <=> NEW.UserCode) THEN
  UPDATE CustomerInfo SET SortOwnerName = NULL WHERE UserCode = OLD.UserCode;
  UPDATE CustomerInfo SET SortOwnerName = NEW.RealName WHERE UserCode = NEW.UserCode;
  ELSEIF NOT (OLD.RealName <=> NEW.RealName) THEN
  UPDATE CustomerInfo SET SortOwnerName = NEW.RealName WHERE UserCode = NEW.UserCode;
  END IF;
END//
DROP TRIGGER IF EXISTS SortKeysUserAfterDelete//
CREATE TRIGGER SortKeysUserAfterDelete AFTER DELETE ON UserInfo FOR EACH ROW
BEGIN
  UPDATE CustomerInfo SET SortOwnerName = NULL WHERE UserCode = OLD.UserCode;
END//
DROP TRIGGER IF EXISTS SortKeysCodeAfterInsert//
CREATE TRIGGER SortKeysCodeAfterInsert AFTER INSERT ON SystemCodeInfo FOR EACH ROW
BEGIN
  IF NEW.Type = 1 THEN
  UPDATE CustomerInfo SET SortFlowupTypeName = NEW.Name WHERE FlowupType = NEW.Code;
  UPDATE CustomerFlowupInfo SET SortFlowupTypeName = NEW.Name WHERE FlowupType = NEW.Code;
  ELSEIF NEW.Type = 2 THEN
  UPDATE CustomerInfo SET SortCustomerClassName = NEW.Name WHERE CustomerClass = NEW.Code;
  ELSEIF NEW.Type = 3 THEN
  UPDATE CustomerInfo SET SortIndustryClassName = NEW.Name WHERE IndustryClass = NEW.Code;
  ELSEIF NEW.Type = 6 THEN
  UPDATE CustomerFlowupInfo SET SortPayBankName = NEW.Name WHERE PayBankCode = NEW.Code;
  ELSEIF NEW.Type = 8 THEN
  UPDATE CustomerFlowupInfo SET SortProductName = NEW.Name WHERE ProductType = NEW.Code;
  END IF;
END//
DROP TRIGGER IF EXISTS SortKeysCodeAfterUpdate//
CREATE TRIGGER SortKeysCodeAfterUpdate AFTER UPDATE ON SystemCodeInfo FOR EACH ROW
BEGIN
  IF OLD.Type <> NEW.Type OR NOT (OLD.Code <=> NEW.Code) THEN
  IF OLD.Type = 1 THEN
  UPDATE CustomerInfo SET SortFlowupTypeName = NULL WHERE FlowupType = OLD.Code;
  UPDATE CustomerFlowupInfo SET SortFlowupTypeName = NULL WHERE FlowupType = OLD.Code;
  ELSEIF OLD.Type = 2 THEN
  UPDATE CustomerInfo SET SortCustomerClassName = NULL WHERE CustomerClass = OLD.Code;
  ELSEIF OLD.Type = 3 THEN
  UPDATE CustomerInfo SET SortIndustryClassName = NULL WHERE IndustryClass = OLD.Code;
  ELSEIF OLD.Type = 6 THEN
  UPDATE CustomerFlowupInfo SET SortPayBankName = NULL WHERE PayBankCode = OLD.Code;
  ELSEIF OLD.Type = 8 THEN
  UPDATE CustomerFlowupInfo SET SortProductName = NULL WHERE ProductType = OLD.Code;
  END IF;
  IF NEW.Type = 1 THEN
  UPDATE CustomerInfo SET SortFlowupTypeName = NEW.Name WHERE FlowupType = NEW.Code;
  UPDATE CustomerFlowupInfo SET SortFlowupTypeName = NEW.Name WHERE FlowupType = NEW.Code;
  ELSEIF NEW.Type = 2 THEN
  UPDATE CustomerInfo SET SortCustomerClassName = NEW.Name WHERE CustomerClass = NEW.Code;
  ELSEIF NEW.Type = 3 THEN
  UPDATE CustomerInfo SET SortIndustryClassName = NEW.Name WHERE IndustryClass = NEW.Code;
  ELSEIF NEW.Type = 6 THEN
  UPDATE CustomerFlowupInfo SET SortPayBankName = NEW.Name WHERE PayBankCode = NEW.Code;
  ELSEIF NEW.Type = 8 THEN
  UPDATE CustomerFlowupInfo SET SortProductName = NEW.Name WHERE ProductType = NEW.Code;
  END IF;
  ELSEIF NOT (OLD.Name <=> NEW.Name) THEN
  IF NEW.Type = 1 THEN
  UPDATE CustomerInfo SET SortFlowupTypeName = NEW.Name WHERE FlowupType = NEW.Code;
  UPDATE CustomerFlowupInfo SET SortFlowupTypeName = NEW.Name WHERE FlowupType = NEW.Code;
  ELSEIF NEW.Type = 2 THEN
  UPDATE CustomerInfo SET SortCustomerClassName = NEW.Name WHERE CustomerClass = NEW.Code;
  ELSEIF NEW.Type = 3 THEN
  UPDATE CustomerInfo SET SortIndustryClassName = NEW.Name WHERE IndustryClass = NEW.Code;
  ELSEIF NEW.Type = 6 THEN
  UPDATE CustomerFlowupInfo SET SortPayBankName = NEW.Name WHERE PayBankCode = NEW.Code;
  ELSEIF NEW.Type = 8 THEN
  UPDATE CustomerFlowupInfo SET SortProductName = NEW.Name WHERE ProductType = NEW.Code;
  END IF;
  END IF;
END//
DROP TRIGGER IF EXISTS SortKeysCodeAfterDelete//
CREATE TRIGGER SortKeysCodeAfterDelete AFTER DELETE ON SystemCodeInfo FOR EACH ROW
BEGIN
  IF OLD.Type = 1 THEN
  UPDATE CustomerInfo SET SortFlowupTypeName = NULL WHERE FlowupType = OLD.Code;
  UPDATE CustomerFlowupInfo SET SortFlowupTypeName = NULL WHERE FlowupType = OLD.Code;
  ELSEIF OLD.Type = 2 THEN
  UPDATE CustomerInfo SET SortCustomerClassName = NULL WHERE CustomerClass = OLD.Code;
  ELSEIF OLD.Type = 3 THEN
  UPDATE CustomerInfo SET SortIndustryClassName = NULL WHERE IndustryClass = OLD.Code;
  ELSEIF OLD.Type = 6 THEN
  UPDATE CustomerFlowupInfo SET SortPayBankName = NULL WHERE PayBankCode = OLD.Code;
  ELSEIF OLD.Type = 8 THEN
  UPDATE CustomerFlowupInfo SET SortProductName = NULL WHERE ProductType = OLD.Code;
  END IF;
END//
DELIMITER ;

-- The keyword index of the customer list (session/KeywordIndex): the
-- bigrams and trigrams of the searchable text of each customer (Source 1)
-- and follow-up (Source 2) as their collation weights, a hash of each row's
-- indexed text, the columns the index answers for, and the character
-- positions the triggers walk. The server creates the triggers and builds
-- the rows at start; until then a search scans.
CREATE TABLE KeywordGrams (
  Source tinyint       NOT NULL,
  Gram   varbinary(8)  NOT NULL,
  RowId  int(11)       NOT NULL,
  PRIMARY KEY (Source, Gram, RowId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE KeywordGramRows (
  Source   tinyint     NOT NULL,
  RowId    int(11)     NOT NULL,
  TextHash binary(16)  NOT NULL,
  PRIMARY KEY (Source, RowId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE KeywordGramColumns (
  Source     tinyint     NOT NULL,
  ColumnName varchar(64) NOT NULL,
  PRIMARY KEY (Source, ColumnName)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE KeywordGramPositions (
  I int(11) NOT NULL,
  PRIMARY KEY (I)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- One row per SMS send job.
CREATE TABLE SmsRecords (
  ID         int(11)     NOT NULL AUTO_INCREMENT,
  UserCode   varchar(40) DEFAULT '',
  SendType   varchar(10) DEFAULT '',
  SendTime   datetime    DEFAULT NULL,
  -- scheduled time as the gateway wants it ("yyyyMMddHHmmss"), empty when the
  -- job was sent at once, hence text
  TimerTime  varchar(20) DEFAULT '',
  TotalCount int(11)     DEFAULT 0,
  SendCount  int(11)     DEFAULT 0,
  SmsNote    text        DEFAULT NULL,
  PRIMARY KEY (ID),
  KEY Idx_UserCode (UserCode),
  KEY Idx_SendTime (SendTime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- One row per target number of a send job.
CREATE TABLE SmsRecordDetails (
  ID           int(11)       NOT NULL AUTO_INCREMENT,
  RecordId     int(11)       DEFAULT 0,
  CustomerId   int(11)       DEFAULT 0,
  SendTime     datetime      DEFAULT NULL,
  Success      char(1)       DEFAULT '0',
  SmsCount     int(11)       DEFAULT 0,
  MobileNumber varchar(40)   DEFAULT '',
  SmsNote      text          DEFAULT NULL,
  ErrCode      varchar(1000) DEFAULT '',
  PRIMARY KEY (ID),
  KEY Idx_RecordId (RecordId),
  KEY Idx_CustomerId (CustomerId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Knowledge-base articles; Note is the HTML body.
CREATE TABLE Articles (
  ID         int(11)      NOT NULL AUTO_INCREMENT,
  UserCode   varchar(40)  DEFAULT '',
  Title      varchar(255) DEFAULT '',
  Note       mediumtext   DEFAULT NULL,
  TypeId     varchar(40)  DEFAULT '0',
  CreateTime datetime     DEFAULT NULL,
  PRIMARY KEY (ID),
  KEY Idx_TypeId (TypeId),
  KEY Idx_CreateTime (CreateTime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE ArticleComments (
  ID         int(11)     NOT NULL AUTO_INCREMENT,
  ArticleId  int(11)     DEFAULT 0,
  UserCode   varchar(40) DEFAULT '',
  Note       mediumtext  DEFAULT NULL,
  CreateTime datetime    DEFAULT NULL,
  PRIMARY KEY (ID),
  KEY Idx_ArticleId (ArticleId)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Audit log.
CREATE TABLE UserLogs (
  ID           int(11)       NOT NULL AUTO_INCREMENT,
  UserCode     varchar(40)   DEFAULT '',
  FunctionCode varchar(20)   DEFAULT '',
  Note         varchar(1000) DEFAULT '',
  OpDate       datetime      DEFAULT NULL,
  IP           varchar(64)   DEFAULT '',
  PRIMARY KEY (ID),
  KEY Idx_OpDate (OpDate),
  KEY Idx_UserCode (UserCode)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- Rights: functions, actions, the grantable (function, action) pairs and the
-- grants per user.
CREATE TABLE FunctionInfo (
  FunctionCode varchar(20) NOT NULL,
  FunctionName varchar(80) NOT NULL DEFAULT '',
  PRIMARY KEY (FunctionCode)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE ActionInfo (
  ActionCode varchar(20) NOT NULL,
  ActionName varchar(80) NOT NULL DEFAULT '',
  PRIMARY KEY (ActionCode)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE FunctionActionInfo (
  ID           int(11)     NOT NULL AUTO_INCREMENT,
  FunctionCode varchar(20) NOT NULL,
  ActionCode   varchar(20) NOT NULL,
  Checked      smallint(6) NOT NULL DEFAULT 0,
  PRIMARY KEY (ID),
  UNIQUE KEY Idx_FunctionAction (FunctionCode, ActionCode)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

CREATE TABLE UserFunctionActionInfo (
  ID             int(11)     NOT NULL AUTO_INCREMENT,
  UserCode       varchar(40) NOT NULL,
  FunctionCode   varchar(20) NOT NULL,
  ActionCode     varchar(20) NOT NULL,
  CreateUserCode varchar(40) NOT NULL DEFAULT '',
  CreateTime     datetime    DEFAULT NULL,
  ModifyUserCode varchar(40) NOT NULL DEFAULT '',
  ModifyTime     datetime    DEFAULT NULL,
  PRIMARY KEY (ID),
  -- serves every rights check: (user, function[, action])
  UNIQUE KEY Idx_UserFunctionAction (UserCode, FunctionCode, ActionCode)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;

-- "Remember me" tokens of the sign-in page. Only the SHA-256 digest of a token
-- is kept, so a copy of the database does not let anyone sign in.
CREATE TABLE UserLoginTokens (
  ID          int(11)     NOT NULL AUTO_INCREMENT,
  UserCode    varchar(40) NOT NULL,
  TokenDigest char(64) CHARACTER SET ascii COLLATE ascii_bin NOT NULL,
  CreateTime  datetime    NOT NULL,
  ExpireTime  datetime    NOT NULL,
  PRIMARY KEY (ID),
  UNIQUE KEY Idx_TokenDigest (TokenDigest),
  KEY Idx_UserCode (UserCode),
  KEY Idx_ExpireTime (ExpireTime)
) ENGINE=InnoDB DEFAULT CHARSET=utf8mb4 COLLATE=utf8mb4_general_ci;
