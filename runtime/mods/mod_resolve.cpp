// Resolution: the user's choices for one executable and disc become one plan. The packages that
// take part are found and checked against each other and ordered by their dependencies; only then
// is their content generated, checked as a whole and fingerprinted. Every problem is a message in
// the plan, so one call reports all it can find.
#include "mod_plan.h"
#include "psx/mod_registry.h"
#include "psx/mod_selection.h"
#include "psx/mod_values.h"

#include <algorithm>
#include <new>
#include <string_view>

namespace VelmoraV4 {

namespace {

// A resolver text that starts with this names compiled-in code; the text "declarative" selects the
// manifest's own content instead, as resolve_into tests.
constexpr std::string_view kBuiltinPrefix = "builtin:";

// Gives the part after the prefix: "builtin:abc" yields "abc". A resolver text shorter than the
// prefix is compared as it is, since substr stops at the end, and gives an empty name like any
// other text without the prefix.
std::string builtin_name(const ModPackage& package)
{
    const std::string_view resolver = package.resolver;
    return resolver.substr(0, kBuiltinPrefix.size()) == kBuiltinPrefix ? std::string(resolver.substr(kBuiltinPrefix.size()))
                                                                       : std::string();
}

bool is_builtin(const ModPackage& package) { return std::string_view(package.resolver).starts_with(kBuiltinPrefix); }

// "*" accepts any game, and an empty hash in the target accepts any image. A hash the target does
// name must be equal, so it cannot match an image whose own hash is empty because it could not be
// read.
bool target_matches(const ModTarget& target, const std::string& game_id, const std::string& exe_sha256,
                    const std::string& disc_sha256)
{
    return (target.game_id == "*" || target.game_id == game_id) &&
           (target.exe_sha256.empty() || target.exe_sha256 == exe_sha256) &&
           (target.disc_sha256.empty() || target.disc_sha256 == disc_sha256);
}

// One enabled feature is enough to make a package take part. A package that declares no features
// never does.
bool any_feature_on(const ModPackage& package, const ModSelection& selection)
{
    for (const ModFeature& feature : package.features)
        if (feature_enabled_in(package, selection, feature.id))
            return true;
    return false;
}

using Active = std::map<std::string, const ModPackage*>;
using Selections = std::map<std::string, ModSelection>;

// Appends every problem found instead of stopping at the first. Active holds just the packages
// with an enabled feature and a matching target, so a dependency that is installed but switched
// off is reported as missing. It must be complete before the first call, or packages later in the
// map would look absent.
void check_package(const ModPackage& package, const Active& active, const Selections& effective,
                   std::vector<std::string>& errors)
{
    for (const ModRequirement& dependency : package.dependencies) {
        const auto found = active.find(dependency.id);
        if (found == active.end())
            errors.push_back(package.id + " requires enabled package " + dependency.id);
        else if (!version_satisfies(found->second->version, dependency.version))
            errors.push_back(package.id + " requires " + dependency.id + " " + dependency.version);
    }
    // Looked up from the declaring side only: one package naming the other is enough for an error,
    // and two that name each other give two messages.
    for (const std::string& other : package.conflicts)
        if (active.count(other))
            errors.push_back(package.id + " conflicts with " + other);
    const ModSelection& selection = selection_of(effective, package.id);
    std::string feature;
    std::string message;
    if (!package_constraints_satisfied(package, selection, &feature, &message))
        errors.push_back(package.id + "/" + feature + ": " + message);
    // Without an entry, selection is the shared empty one and holds no stored values to check.
    if (effective.count(package.id)) {
        for (const ModOption& option : package.options) {
            if (!feature_enabled_in(package, selection, option.feature))
                continue;
            const ModFeature* declared = nullptr;
            for (const ModFeature& f : package.features)
                if (f.id == option.feature) {
                    declared = &f;
                    break;
                }
            // Where a value is stored depends on the feature: a legacy feature keeps its values
            // directly in the selection, any other in its own entry under selection.features.
            // Reading the wrong map would let a bad value pass unchecked.
            const std::map<std::string, std::string>* values = nullptr;
            if (declared && declared->legacy)
                values = &selection.values;
            else if (const auto entry = selection.features.find(option.feature); entry != selection.features.end())
                values = &entry->second.values;
            if (!values)
                continue;
            // An option with no stored value is not an error; only a stored value has to be valid.
            const auto stored = values->find(option.id);
            if (stored != values->end() && !valid_option_value(option, stored->second))
                errors.push_back(package.id + "/" + option.feature + ": invalid value for " + option.id);
        }
    }
    // Checked before any content is generated, which is why run_builtin can return silently when
    // it finds no resolver.
    if (is_builtin(package) && !mod_builtin_resolver(builtin_name(package)))
        errors.push_back(package.id + ": built-in resolver is unavailable: " + builtin_name(package));
}

// Depth-first over the active packages: every package after the active packages it depends on.
class DependencyOrder {
public:
    DependencyOrder(const Active& active, ModResolution& plan) : active_(active), plan_(plan) {}

    // Adds the package only after its dependencies have returned: if A needs B, visit(A) first
    // visits B, and plan_.packages becomes B, A. A package already done is not added again,
    // however many others need it.
    void visit(const std::string& id)
    {
        State& state = states_[id];
        if (state == State::done)
            return;
        // Reaching a package still in progress means it depends on itself. With A needing B and B
        // needing A, the second visit to A reports the cycle and returns, which ends the
        // recursion; B and A are still added, but the error makes resolve_into drop the list.
        if (state == State::in_progress) {
            plan_.errors.push_back("dependency cycle includes " + id);
            return;
        }
        state = State::in_progress;
        const ModPackage* package = active_.at(id);
        std::vector<std::string> needs;
        for (const ModRequirement& dependency : package->dependencies)
            if (active_.count(dependency.id))
                needs.push_back(dependency.id);
        // Sorted so that the order follows from the ids and dependencies alone, not from the order
        // in which a manifest lists them.
        std::sort(needs.begin(), needs.end());
        for (const std::string& need : needs)
            visit(need);
        states_[id] = State::done;
        plan_.packages.push_back(package);
    }

private:
    // unvisited must stay first: states_[id] creates a missing entry with the value zero.
    enum class State { unvisited, in_progress, done };
    const Active& active_;
    ModResolution& plan_;
    std::map<std::string, State> states_;
};

// The resolver appends straight to the plan, so a failed one may leave some of its writes there.
// That is harmless because a failure always leaves at least one error, and resolve_into then
// clears the content.
void run_builtin(const ModPackage& package, const ModSelection& selection, const ModBuiltinResolverContext& context,
                 ModResolution& plan)
{
    const ModBuiltinResolver* resolver = mod_builtin_resolver(builtin_name(package));
    if (!resolver)
        return;
    bool ok = false;
    try {
        ok = (*resolver)(package, selection, context, plan.writes, plan.errors);
    } catch (const std::bad_alloc&) {
        // std::bad_alloc derives from std::exception, so it needs this earlier handler to reach
        // the caller instead of counting as a failed resolver.
        throw;
    } catch (const std::exception&) {
        // Compiled-in code that throws is a failed resolver, not the end of resolution.
        ok = false;
    }
    if (!ok && plan.errors.empty())
        plan.errors.push_back(package.id + ": built-in resolver failed");
}

// Errors, diagnostics and implicit features stay, so a refused plan can still explain itself.
void clear_content(ModResolution& plan)
{
    plan.packages.clear();
    plan.writes.clear();
    plan.overlays.clear();
    plan.derived_discs.clear();
    plan.plugins.clear();
    plan.resources.clear();
}

void resolve_into(const ModPackageManager& manager, const std::string& game_id, const std::string& exe_sha256,
                  const std::string& disc_sha256, bool omit_prepared, ModResolution& plan)
{
    const Selections effective =
        manager.effective_selections(&plan.implicit_features, &plan.diagnostics, &plan.errors);

    Active active;
    for (const auto& [id, versions] : manager.catalog) {
        const ModSelection& selection = selection_of(effective, id);
        const ModPackage* package = find_selected(manager.catalog, id, selection);
        if (!package) {
            // An id the user never selected may lack a usable version without comment; only a
            // selected one is an error.
            if (effective.count(id))
                plan.errors.push_back("selected package/version is not installed: " + id);
            continue;
        }
        // Comes before the target check, so a package made for another game is no problem while
        // its features are off.
        if (!any_feature_on(*package, selection))
            continue;
        bool matched = false;
        for (const ModTarget& target : package->targets)
            if (target_matches(target, game_id, exe_sha256, disc_sha256)) {
                matched = true;
                break;
            }
        if (matched)
            active.emplace(id, package);
        else
            plan.errors.push_back("package does not target this game/image: " + id);
    }

    for (const auto& [id, package] : active)
        check_package(*package, active, effective, plan.errors);

    DependencyOrder order(active, plan);
    for (const auto& [id, package] : active)
        order.visit(id);

    // Content is generated only from a valid set of packages. Nothing but the package list has
    // been filled yet, so clearing that is enough.
    if (!plan.errors.empty()) {
        plan.packages.clear();
        return;
    }

    const ModContentScope scope{manager, active, effective, omit_prepared};
    const ModBuiltinResolverContext context{active, effective};
    // Runs in dependency order, so a package's content is appended after that of the packages it
    // needs.
    for (const ModPackage* package : plan.packages) {
        const ModSelection& selection = selection_of(effective, package->id);
        if (package->resolver == "declarative")
            append_declarative_content(*package, selection, plan);
        else
            run_builtin(*package, selection, context, plan);
        append_package_content(*package, selection, scope, plan);
    }

    if (plan.derived_discs.size() > 1) {
        std::string owners;
        for (const ModResolution::DerivedDisc& disc : plan.derived_discs)
            owners += (owners.empty() ? "" : ", ") + disc.package_id;
        plan.errors.push_back("more than one derived-disc provider is active: " + owners);
    }

    check_plan_conflicts(plan);

    if (!plan.errors.empty()) {
        clear_content(plan);
        return;
    }
    // Reached only without errors, so a fingerprint exists only for a plan that can be used. It
    // covers the plan, the selections and the disc hash.
    plan.fingerprint = fingerprint_text(mod_plan_text(plan, effective, disc_sha256));
    plan.selections = effective;
    plan.ok = true;
}

}  // namespace

// Returns a reference into the given map, or to one empty selection that lives as long as the
// program. Do not pass a temporary map, since the result would outlive it.
const ModSelection& selection_of(const std::map<std::string, ModSelection>& selections, const std::string& id)
{
    static const ModSelection kNone;
    const auto found = selections.find(id);
    return found == selections.end() ? kNone : found->second;
}

ModResolution ModPackageManager::resolve(const std::string& game_id, const std::string& exe_sha256,
                                         const std::string& disc_sha256, bool omit_prepared) const
{
    ModResolution plan;
    try {
        resolve_into(*this, game_id, exe_sha256, disc_sha256, omit_prepared, plan);
    } catch (const std::bad_alloc&) {
        throw;
    } catch (const std::exception& e) {
        // Nothing read here should throw (file access reports by result); should a library call
        // do so anyway, the plan is refused with its text rather than ending the caller.
        plan.errors.push_back(std::string("mod resolution failed: ") + e.what());
        // Puts the plan into the same refused state as an ordinary error, whichever step threw;
        // messages gathered before the exception are kept.
        plan.ok = false;
        plan.fingerprint.clear();
        plan.selections.clear();
        clear_content(plan);
    }
    return plan;
}

}  // namespace VelmoraV4
