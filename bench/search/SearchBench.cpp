// search_bench [--database bench1m] [--generate 1000000] [--runs 7] [--fulltext]
//
// The customer list's keyword search over a large database: the page (20
// rows in the list's order) plus the count, with the indexed criterion and
// with the scan, side by side in one run, for a 2-character Chinese
// fragment, a 4-digit phone fragment, a rare word, a fragment every
// customer holds and one character (which the scan answers).
// --fulltext also builds InnoDB FULLTEXT over the same grams (one token
// column per customer) and times it against the posting table on the
// customers' own columns. Prints medians and ratios; never fails on figures.
//
// --generate fills the database first (dropped and re-created; about 5 min
// for 1M customers and 2M follow-ups on two cores, then the start-up check
// builds the index: about 15 min). Without it the data of an earlier run is
// reused. Uses TAVRIN_TEST_DB_* with the given database name.
#include "bench/support/BenchData.h"
#include "session/KeywordIndex.h"
#include "session/LatestFlowups.h"

#include <cstdio>
#include <algorithm>
#include <cstring>
#include <string>
#include <vector>

using namespace tavrin;
using namespace tavrin::bench;

namespace {

struct Options {
    std::string database = "bench1m";
    int generate = 0;
    int runs = 7;
    bool fulltext = false;
};

// Random names from common characters, mobiles and landlines, a rare word in
// ten names, follow-ups with memos.
void Generate(sql::Connection& db, const Options& o) {
    const std::string pool =
        "王李张刘陈杨黄赵吴周徐孙马朱胡郭何高林罗郑梁谢宋唐许韩冯邓曹彭曾肖田董袁潘于蒋蔡余杜叶程苏魏吕丁任沈姚卢"
        "姜崔钟谭陆汪范金石廖贾夏韦付方白邹孟熊秦邱江尹薛闫段雷侯龙史陶黎贺顾毛郝龚邵万钱严覃武戴莫孔向汤华东南北中"
        "国海天山河星光明德信达通顺丰盛隆昌泰和兴旺发科技贸易实业电子网络软件机械制造建筑工程物流商务咨询服务餐饮酒店"
        "医药健康教育培训文化传媒广告设计装饰家居服装纺织食品农业化工能源环保汽车配件五金建材钢铁有限责任股份集团";
    db.Execute("set @pool=:P, @n=char_length(:P)", {{"P", pool}});
    const std::string pick = "substring(@pool, floor(rand()*@n)+1, 1)";
    const std::string phone = "concat('1', lpad(floor(rand()*10000000000), 10, '0'))";
    InsertInSlices(db, o.generate,
                   "insert into CustomerInfo (ID, Name, UserCode, LinkMan1, LinkPhone1, LinkPhone2, Telephone, FlowupType, "
                   "CustomerClass, IndustryClass, CreateUserCode, CreateTime) select seq, concat(" + pick + "," + pick +
                       "," + pick + "," + pick + ", if(seq % 100000 = 7, ' Quetzalcoatl ', ''), '有限公司'), "
                       "concat('u', seq % 50 + 1), concat(" + pick + "," + pick + "," + pick + "), " + phone +
                       ", if(rand() < 0.3, " + phone + ", ''), if(rand() < 0.5, concat('0', floor(rand()*900)+100, "
                       "'-', lpad(floor(rand()*100000000), 8, '0')), ''), seq % 3 + 1, seq % 2 + 1, seq % 2 + 1, "
                       "'admin', '2020-01-01' + interval seq minute");
    // Follow-ups in bulk without the triggers; the start-up check rebuilds
    // what they keep.
    for (const char* t : {"LatestFlowupsAfterInsert", "LatestFlowupsAfterUpdate", "LatestFlowupsAfterDelete",
                          "KeywordGramsFlowupAfterInsert", "KeywordGramsCustomerAfterInsert"})
        db.Execute(std::string("drop trigger if exists ") + t);
    db.Execute("set @memo='客户电话拜访需求报价合同产品价格满意考虑下周再联系老板出差样品发货付款发票安装培训售后投诉续费升级'");
    InsertInSlices(db, o.generate * 2,
                   "insert into CustomerFlowupInfo (CustomerId, FlowupTime, FlowupType, FlowupMemo, PlanBuyMoney, "
                   "SaleMoney, PayBankCode, ProductType) select floor(rand()*" + std::to_string(o.generate) +
                       ")+1, '2021-01-01' + interval (seq*7919 % " + std::to_string(o.generate * 2) +
                       ") minute, seq % 3 + 1, concat(substring(@memo, floor(rand()*40)+1, 4), "
                       "substring(@memo, floor(rand()*40)+1, 4), substring(@memo, floor(rand()*40)+1, 2)), "
                       "seq % 1000, seq % 100, 1, 1");
    db.Execute("analyze table CustomerInfo, CustomerFlowupInfo");
}

struct Figure {
    double p50 = 0;
    int64_t rows = 0;
};

// The list's page and count under `where`, as the customer list asks them.
Figure PageAndCount(sql::Connection& db, const sql::Condition& where, int runs) {
    const std::string from = " from CustomerInfo left join UserInfo on UserInfo.UserCode=CustomerInfo.UserCode "
                             "where coalesce(UserInfo.Deleted,-1)>=0 and (" + where.sql + ")";
    std::vector<double> times;
    Figure f;
    for (int r = 0; r < runs; ++r)
        times.push_back(Ms([&] {
            sql::RunStatement(db, "select CustomerInfo.ID" + from + " order by CustomerInfo.CreateTime desc, "
                              "CustomerInfo.ID desc limit 20", where.params, nullptr);
            sql::DataSet count;
            sql::RunStatement(db, "select count(*)" + from, where.params, &count);
            f.rows = count.Cell(0, 0).AsInt64(0);
        }));
    f.p50 = Median(times);
    return f;
}

// The grams of the customers' own columns as one FULLTEXT token column.
void BuildFulltext(sql::Connection& db) {
    db.Execute("drop table if exists BenchKeywordTokens");
    db.Execute("create table BenchKeywordTokens (RowId int NOT NULL PRIMARY KEY, Tokens mediumtext NOT NULL) "
               "ENGINE=InnoDB");
    db.Execute("set session group_concat_max_len=1000000");
    const int64_t last = std::stoll(FirstValue(db, "select max(ID) from CustomerInfo"));
    for (int64_t a = 0; a <= last; a += 100000)
        db.Execute("insert into BenchKeywordTokens select RowId, group_concat(concat('g', hex(Gram)) separator ' ') "
                   "from KeywordGrams where Source=1 and RowId>=:A and RowId<:B group by RowId",
                   {{"A", a}, {"B", a + 100000}});
    // Indexed once filled: far faster than row by row.
    db.Execute("alter table BenchKeywordTokens add fulltext key Idx_Tokens (Tokens)");
}

sql::Condition FulltextOwn(sql::Connection& db, const std::vector<std::string>& own, const std::string& keyword,
                           const sql::Params& likeParams) {
    std::string tokens;
    // The same grams, as their weights' tokens.
    std::vector<std::string> chars;
    for (size_t i = 0; i < keyword.size();) {
        size_t n = 1;
        while (i + n < keyword.size() && (static_cast<unsigned char>(keyword[i + n]) & 0xC0) == 0x80) ++n;
        chars.push_back(keyword.substr(i, n));
        i += n;
    }
    // Its trigrams, or the prefix of the grams for a shorter keyword (as the
    // posting table looks them up).
    const size_t n = std::min<size_t>(3, chars.size());
    for (size_t i = 0; i + n <= chars.size(); ++i) {
        std::string gram;
        for (size_t k = 0; k < n; ++k) gram += chars[i + k];
        sql::DataSet weight;
        sql::RunStatement(db, "select hex(weight_string(convert(:G using utf8mb4) collate utf8mb4_general_ci))",
                          {{"G", gram}}, &weight);
        tokens += " +g" + weight.Cell(0, 0).AsString() + (n < 3 ? "*" : "");
    }
    std::string likes;
    for (const std::string& c : own) likes += (likes.empty() ? "" : " or ") + c + " like :KWP escape '!'";
    sql::Params params = likeParams;
    params.emplace_back("FT", tokens);
    return sql::Condition("CustomerInfo.ID in (select RowId from BenchKeywordTokens where match(Tokens) against "
                          "(:FT in boolean mode)) and (" + likes + ")",
                          params);
}

}  // namespace

int main(int argc, char** argv) {
    Options o;
    for (int i = 1; i + 1 < argc || (i < argc && !std::strcmp(argv[i], "--fulltext")); ++i) {
        if (!std::strcmp(argv[i], "--database")) o.database = argv[++i];
        else if (!std::strcmp(argv[i], "--generate")) o.generate = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--runs")) o.runs = std::atoi(argv[++i]);
        else if (!std::strcmp(argv[i], "--fulltext")) o.fulltext = true;
    }
    const test::DbSettings settings = test::TestDb();
    if (o.generate > 0) {
        test::ResetDatabase(o.database);
        sql::Connection db;
        db.Connect({settings.host, settings.port, settings.user, settings.password, o.database});
        InsertBenchStaff(db, "bench-Admin#1");
        Generate(db, o);
    }
    sql::Connection db;
    db.Connect({settings.host, settings.port, settings.user, settings.password, o.database});
    std::printf("database %s: %s customers, %s follow-ups\n", o.database.c_str(),
                FirstValue(db, "select count(*) from CustomerInfo").c_str(),
                FirstValue(db, "select count(*) from CustomerFlowupInfo").c_str());
    const double latest = Ms([&] { CheckLatestFlowups(db); });
    KeywordIndexRepair repair;
    const double check = Ms([&] { repair = CheckKeywordIndex(db); });
    std::printf("start-up checks: latest follow-ups %.1f s, keyword index %.1f s (rows rebuilt: %lld)\n",
                latest / 1000, check / 1000, static_cast<long long>(repair.driftRows));
    std::printf("postings: %s\n", FirstValue(db, "select count(*) from KeywordGrams").c_str());

    const std::vector<std::string> columns = KeywordSearchColumns(db, "CustomerInfo");
    const std::string chinese = FirstValue(db, "select substring(Name, 2, 2) from CustomerInfo where ID=123457");
    const std::string phone = FirstValue(db, "select substring(LinkPhone1, 5, 4) from CustomerInfo where ID=654321");
    struct Case {
        const char* what;
        std::string keyword;
    };
    const std::vector<Case> cases = {{"2-char Chinese", chinese}, {"4-digit phone", phone}, {"rare word", "Quetzal"},
                                     {"in every name", "有限"},   {"one character", chinese.substr(0, 3)}};
    std::printf("\n%-16s %-14s %8s %12s %12s %8s\n", "keyword", "", "rows", "index p50", "scan p50", "scan/idx");
    for (const Case& c : cases) {
        const Figure index = PageAndCount(db, CustomerKeywordCondition(db, columns, c.keyword), o.runs);
        const Figure scan = PageAndCount(db, CustomerKeywordScan(columns, c.keyword), std::min(o.runs, 3));
        std::printf("%-16s %-14s %8lld %9.1f ms %9.1f ms %7.1fx%s\n", c.what, c.keyword.c_str(),
                    static_cast<long long>(index.rows), index.p50, scan.p50, scan.p50 / index.p50,
                    index.rows == scan.rows ? "" : "  ROWS DIFFER");
    }

    if (o.fulltext) {
        const double build = Ms([&] { BuildFulltext(db); });
        std::printf("\nFULLTEXT over gram tokens (customers' own columns): built in %.1f s\n", build / 1000);
        const std::vector<std::string> own = {"CustomerInfo.Name",      "CustomerInfo.LinkMan1",
                                              "CustomerInfo.LinkPhone1", "CustomerInfo.LinkPhone2",
                                              "CustomerInfo.LinkPhoneOthers", "CustomerInfo.Telephone",
                                              "CustomerInfo.TelephoneOthers"};
        std::printf("%-16s %8s %14s %14s %10s\n", "keyword", "rows", "postings p50", "fulltext p50", "ft/post");
        for (size_t i = 0; i < 3; ++i) {
            const Case& c = cases[i];
            const sql::Condition postings = CustomerKeywordCondition(db, own, c.keyword);
            const Figure p = PageAndCount(db, postings, o.runs);
            const Figure f = PageAndCount(db, FulltextOwn(db, own, c.keyword, {postings.params.front()}), o.runs);
            std::printf("%-16s %8lld %11.1f ms %11.1f ms %9.1fx%s\n", c.what, static_cast<long long>(p.rows), p.p50,
                        f.p50, f.p50 / p.p50, p.rows == f.rows ? "" : "  ROWS DIFFER");
        }
        db.Execute("drop table BenchKeywordTokens");
    }
    return 0;
}
